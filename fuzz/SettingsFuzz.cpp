// The settings file reader. The file is checked by its digest, which anyone
// who can write the file can also compute, so the values behind a sound
// digest are outside input too. Each input is read twice: as it stands, and
// with a digest line made for it by the store's own rule. Whatever the store
// accepts must come back with the same values after it saved them.
#include "TovrikSettings.h"

#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "FuzzSupport.h"
#include "LineMutations.h"

namespace {

std::filesystem::path Folder()
{
    static const std::filesystem::path folder =
        fuzz::ScratchFolder("settings", fuzz::Place::Temporary);
    return folder;
}

std::string Sealed(const std::string& text)
{
    wxLogNull quiet;
    wxMemoryInputStream stream(text.data(), text.size());
    const wxFileConfig config(stream, wxConvAuto());
    return text + "\nHash=" + TovrikSettings::DigestOf(config).utf8_string() + "\n";
}

std::vector<wxString> Values(const TovrikSettings& settings)
{
    std::vector<wxString> values;
#define TOVRIK_FUZZ_READ(Key, Kind, Default, FilePosition) values.push_back(wxString() << settings.Get##Key());
    TOVRIK_SETTINGS_TABLE(TOVRIK_FUZZ_READ)
#undef TOVRIK_FUZZ_READ
    return values;
}

void ReadOnce(const std::string& text)
{
    const std::filesystem::path file = Folder() / TovrikSettings::FileName;
    std::filesystem::remove(file);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const wxString folder = wxString::FromUTF8(Folder().string());
    TovrikSettings first(folder, folder + "/bin/Tovrik(BR)");
    if (first.IsTampered())
        return;
    const std::vector<wxString> values = Values(first);
    fuzz::Require(first.SaveWithHash(), "accepted settings could not be saved");

    TovrikSettings second(folder, folder + "/bin/Tovrik(BR)");
    fuzz::Require(!second.IsTampered(), "saved settings were refused when read back");
    fuzz::Require(Values(second) == values, "saved settings read back with other values");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Require(wxInitialize(), "the toolkit's base did not start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ReadOnce(text);
    ReadOnce(Sealed(text));
    return 0;
}
