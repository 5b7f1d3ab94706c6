/*
 * Looks up compiled-in PNG images by exact, case-sensitive name, scanning one table from its
 * start. Icons are built from the bitmap lookup, so both fail on the same names.
 */
#include "ImageResources.h"

#include <wx/image.h>
#include <wx/imagpng.h>

wxBitmap LoadBitmapResource(const wxString& name)
{
    // Decoding needs the PNG handler, whether or not the program has
    // installed all image handlers yet.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    for (size_t i = 0; i < kEmbeddedImageCount; ++i) {
        if (name == kEmbeddedImages[i].name)
            return wxBitmap::NewFromPNGData(kEmbeddedImages[i].data, kEmbeddedImages[i].size);
    }
    // An unknown name ends here, with a bitmap whose IsOk is false.
    return wxBitmap();
}

wxIcon LoadIconResource(const wxString& name)
{
    wxIcon icon;
    const wxBitmap bitmap = LoadBitmapResource(name);
    // Without this test an unknown name would copy from an invalid bitmap; the icon stays empty
    // instead.
    if (bitmap.IsOk())
        icon.CopyFromBitmap(bitmap);
    return icon;
}

std::vector<wxString> ImageResourceNames()
{
    std::vector<wxString> names;
    for (size_t i = 0; i < kEmbeddedImageCount; ++i)
        names.emplace_back(kEmbeddedImages[i].name);
    return names;
}
