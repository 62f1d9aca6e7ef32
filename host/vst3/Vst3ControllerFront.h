#pragma once
// The edit controller a VST3 host is given: the framework's, behind a front
// that adjusts two things hosts do differently (see Vst3ControllerFront.cpp).
// Created by the VST3 entry point (host/vst3/Vst3ActivationShim.cpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#pragma GCC diagnostic pop

namespace velmora::host
{
/** Creates the framework's edit controller of class cid and hands out the
    front's interface interfaceId in obj; a class that is not an edit controller is
    handed out as the framework creates it. */
Steinberg::tresult createControllerBehindFront (Steinberg::IPluginFactory& framework, Steinberg::FIDString cid,
                                                Steinberg::FIDString interfaceId, void** obj);
} // namespace velmora::host
