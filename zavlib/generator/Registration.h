#pragma once

// Registration of the library as a server: the application, the class with its ProgIDs
// and the type library, written into the class registry in one transaction.

#include <string>

#include "platform/com/ComTypes.h"
#include "platform/com/Registry.h"

//! The keys and values the library registers, with %MODULE%, %MODULEDIR%, %APPID% and
//! %OLEMISC% still to be replaced.
zav::reg::RegScript ServerScript();

//! The replacements for the library file at `modulePath` (absolute).
zav::reg::RegReplacements ServerReplacements(const std::string& modulePath);

//! Registers (or removes) the server at `modulePath` in the store of `scope`. On failure
//! `error` tells why.
HRESULT RegisterServer(zav::reg::RegistryScope scope, const std::string& modulePath, bool add,
                       std::string& error);
