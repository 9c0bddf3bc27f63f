// The window programs' resources, compiled in: the strings, the menu, the
// accelerator table, the about box and the version. resourceModule() is the
// program's instance handle; the window layer loads these through it. Every
// text carries the name of the program it is built into ("XKerbolan" or
// "XKerbolan_ssl"). Constant data, read on the main thread.
#pragma once

#include "platform/KLPlatformWindow.h"

// Resource ids.
inline constexpr unsigned KLResourceTitle = 103;    // string: the program's name
inline constexpr unsigned KLResourceAboutBox = 103; // dialog
inline constexpr unsigned KLResourceIcon = 107;
inline constexpr unsigned KLResourceSmallIcon = 108;
inline constexpr unsigned KLResourceWindowClass = 109; // string "XQRPLNV", menu and accelerators
// Menu and accelerator commands.
inline constexpr unsigned KLCommandAbout = 104;
inline constexpr unsigned KLCommandExit = 105;

// The program's instance: its resources.
klplatform::InstanceHandle resourceModule();
