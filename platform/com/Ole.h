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

#include "platform/com/AmbientClientSite.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Dispatch.h"
#include "platform/com/HiMetric.h"
#include "platform/com/MemoryStream.h"
#include "platform/com/OleClientSite.h"
#include "platform/com/OleObject.h"
#include "platform/com/Persist.h"
#include "platform/com/ProvideClassInfo.h"
#include "platform/com/Stream.h"
#include "platform/com/SupportErrorInfo.h"
