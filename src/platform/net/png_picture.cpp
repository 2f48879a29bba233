// PNG pictures decoded with libpng's simplified API.
#include <png.h>

#include "platform/net/net_kits_impl.h"

namespace zelvo::net {

// The picture comes back as 8-bit RGBA rows without padding, top row first; on failure the result
// is null and the reason goes to `error` if one was given.
PictureRef decodePng(const std::string& bytes, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        if (error) *error = "not a PNG picture";
        return nullptr;
    }
    image.format = PNG_FORMAT_RGBA;
    // The header alone gives the size, so the bound is checked before pixel memory is taken: 4096
    // by 4096 at four bytes a pixel is 64 MiB.
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
        png_image_free(&image);
        if (error) *error = "picture size out of bounds";
        return nullptr;
    }
    auto pixels = std::make_shared<std::vector<unsigned char>>(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
        png_image_free(&image);
        if (error) *error = "broken PNG picture";
        return nullptr;
    }
    auto p = std::make_shared<Picture>();
    p->width = static_cast<int>(image.width);
    p->height = static_cast<int>(image.height);
    p->rgba = std::move(pixels);
    return p;
}

}  // namespace zelvo::net
