// The resource tables. The program's name differs between the build with
// TLS and the one without; everything else is the same.
#include "resources/KLWindowResources.h"

#if KL_WITH_TLS
#define KL_PROGRAM_NAME "XKerbolan_ssl"
#else
#define KL_PROGRAM_NAME "XKerbolan"
#endif
#define KL_VERSION "1.28.1"

namespace {

using namespace klplatform;

constexpr StringResource strings[] = {
    {KLResourceTitle, KL_PROGRAM_NAME},
    {KLResourceWindowClass, "XQRPLNV"},
};

constexpr MenuItemResource fileItems[] = {{"&Beenden", KLCommandExit}};
constexpr MenuItemResource helpItems[] = {{"&Info...", KLCommandAbout}};
constexpr MenuPopupResource popups[] = {{"&Datei", fileItems}, {"&Hilfe", helpItems}};
constexpr MenuResource menus[] = {{KLResourceWindowClass, popups}};

// Characters, not keys: Alt with whatever key gives '?' or '/' on the
// user's layout.
constexpr AcceleratorResource acceleratorEntries[] = {
    {FALT, '?', KLCommandAbout},
    {FALT, '/', KLCommandAbout},
};
constexpr AcceleratorTableResource accelerators[] = {{KLResourceWindowClass, acceleratorEntries}};

constexpr DialogControlResource aboutControls[] = {
    {DialogControlKind::icon, "", -1, 14, 14, 21, 20},
    {DialogControlKind::text, KL_PROGRAM_NAME ", Version " KL_VERSION, -1, 42, 14, 114, 8},
    {DialogControlKind::text, "A small local application server", -1, 42, 26, 114, 8},
    {DialogControlKind::defaultButton, "OK", IDOK, 113, 41, 50, 14},
};
constexpr DialogResource dialogs[] = {
    {KLResourceAboutBox, "Info about " KL_PROGRAM_NAME, 0, 0, 170, 62, aboutControls},
};

constexpr ModuleResources module{
    strings, menus, accelerators, dialogs, {KL_VERSION ".0", KL_VERSION ".0", KL_PROGRAM_NAME, KL_PROGRAM_NAME}};

} // namespace

klplatform::InstanceHandle resourceModule()
{
    return &module;
}
