#pragma once

// Embedding interfaces of our component object model: the parts of object linking and
// embedding that a control and its container use here. A container gives the control a
// client site, whose dispatch interface answers ambient properties such as the user mode;
// the control reports its extent and saves its properties into a stream.
//
// Each interface lists the methods this system calls, in the platform's order; the
// methods that serve in-place activation, drawing, linking and monikers are not part of
// this layer (there are no document containers on this platform). Each interface has its
// own header; this one gathers them, with the class objects and the dispatch interface that
// embedding code uses beside them.

#include "AmbientClientSite.h"
#include "ClassFactory.h"
#include "Dispatch.h"
#include "HiMetric.h"
#include "MemoryStream.h"
#include "OleClientSite.h"
#include "OleObject.h"
#include "Persist.h"
#include "ProvideClassInfo.h"
#include "Stream.h"
#include "SupportErrorInfo.h"
