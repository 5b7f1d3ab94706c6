#ifndef TOVRIK_WINDOWHELPERS_IMAGERESOURCES_H
#define TOVRIK_WINDOWHELPERS_IMAGERESOURCES_H

#include <wx/bitmap.h>
#include <wx/icon.h>

#include <cstddef>
#include <vector>

// The program's artwork, compiled into it and found by name, so the
// windows need no image files beside the program.
struct EmbeddedImage {
    const char* name;
    const unsigned char* data;
    size_t size;
};
extern const EmbeddedImage kEmbeddedImages[];
extern const size_t kEmbeddedImageCount;

// An invalid bitmap or icon when no image has that name.
wxBitmap LoadBitmapResource(const wxString& name);
wxIcon LoadIconResource(const wxString& name);
std::vector<wxString> ImageResourceNames();

#endif
