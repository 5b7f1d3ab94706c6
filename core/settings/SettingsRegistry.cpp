// SettingsRegistry.cpp - the registry writers: the start-up entry, and the
// maker's middleware switches under its SDK key.
//
// The middleware exists in a 32-bit and a 64-bit build, each reading its own
// registry view: the 32-bit view receives the x86 settings, the 64-bit view
// the x64 settings. Keys are opened, never created; a key that does not open
// skips its values, and value writes are not checked (nothing is reported).
#include "TovrikSettings.h"

#include "Registry.h"

namespace reg = tovrik::registry;

namespace {

const std::u16string RunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::u16string RunValue = u"TVL Certificate Management Tool";
const std::u16string SdkKey = u"Software\\Tarvello Ltd.\\Vexo5 SDK";

// Per component: the two value names under the SDK key and, per view, the
// settings that feed them.
struct LogSettingsOfView {
    const char* switchKey;
    const char* locationKey;
};
struct LogPlaces {
    LogComponent component;
    const char16_t* switchValue;
    const char16_t* pathValue;
    LogSettingsOfView x86;
    LogSettingsOfView x64;
};
const LogPlaces LogPlacesTable[] = {
    {LogComponent::CSP, u"CSPLOG", u"CSPDIR",
     {"IsCSPx86LogEnabled", "CSPx86LogLocation"}, {"IsCSPx64LogEnabled", "CSPx64LogLocation"}},
    {LogComponent::PKCS11, u"PKCLOG", u"PKCDIR",
     {"IsPKCS11x86LogEnabled", "PKCS11x86LogLocation"}, {"IsPKCS11x64LogEnabled", "PKCS11x64LogLocation"}},
};

const LogPlaces* FindLogPlaces(LogComponent component)
{
    for (const LogPlaces& places : LogPlacesTable)
        if (places.component == component)
            return &places;
    return nullptr;
}

void SetText(reg::Key& key, const std::u16string& name, const wxString& text)
{
    reg::SetString(key, name, std::string_view(text.utf8_string()));
}

const char* SwitchText(bool on)
{
    return on ? "00000001" : "00000000";
}

}  // namespace

void TovrikSettings::WriteLaunchAtStartupRegistry(bool enable)
{
    reg::Key key;
    if (reg::OpenKey(reg::Hive::LocalMachine, RunKey, reg::View::Default, key) != reg::ERROR_SUCCESS)
        return;
    // Switching off leaves the value in place, empty.
    SetText(key, RunValue, enable ? "\"" + executablePath + "\"" : wxString());
}

void TovrikSettings::WritePINCacheRegistry(bool enable)
{
    for (reg::View view : {reg::View::Wow64_32, reg::View::Wow64_64}) {
        reg::Key key;
        if (reg::OpenKey(reg::Hive::LocalMachine, SdkKey, view, key) == reg::ERROR_SUCCESS)
            SetText(key, u"PINCACHE", SwitchText(enable));
    }
}

void TovrikSettings::WriteLogRegistry(LogComponent component)
{
    // The key storage provider's log settings stay in the settings file.
    if (component == LogComponent::KSP)
        return;
    const LogPlaces* places = FindLogPlaces(component);

    std::lock_guard<std::recursive_mutex> guard(lock);
    const std::pair<reg::View, const LogSettingsOfView*> views[] = {
        {reg::View::Wow64_32, places ? &places->x86 : nullptr},
        {reg::View::Wow64_64, places ? &places->x64 : nullptr},
    };
    for (const auto& [view, settings] : views) {
        reg::Key key;
        if (reg::OpenKey(reg::Hive::LocalMachine, SdkKey, view, key) != reg::ERROR_SUCCESS)
            continue;
        if (!settings)
            continue;
        const bool enabled = ReadFlag(settings->switchKey);
        SetText(key, places->switchValue, SwitchText(enabled));
        // A log that is off always points the middleware at its default file.
        ResetLogLocationIfDisabled(settings->switchKey, settings->locationKey);
        SetText(key, places->pathValue, ReadText(settings->locationKey));
    }
}
