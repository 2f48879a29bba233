// Pieces of the network kits that need no server: the server address and picture decoding.
#include <gtest/gtest.h>
#include <png.h>

#include "engine/app.h"
#include "platform/net/net_kits.h"
#include "platform/net/net_kits_impl.h"
#include "platform/net/net_transport.h"

namespace zelvo::net {
namespace {

// Checks address parsing, the moment voice devices are opened, and PNG decoding, each through the
// kit's own functions. The address table runs every row through parseServerUrl, the voice test
// counts calls to the device factory it hands over, and the picture test encodes an image in
// memory to compare the decoded pixels with the originals.
TEST(ServerUrl, AddressTable) {
    struct Case {
        const char* url;
        bool ok;
        const char *host, *port;
    };
    // Without a port the scheme decides: http gives 80, https 443. IPv6 brackets are stripped from
    // the host, a lone trailing slash is accepted but a path is not, and 99999 exceeds the highest
    // port, 65535.
    const Case cases[] = {
        {"http://127.0.0.1:8080", true, "127.0.0.1", "8080"},
        {"http://games.example.org:80/", true, "games.example.org", "80"},
        {"http://localhost", true, "localhost", "80"},
        {"http://[::1]:9000", true, "::1", "9000"},
        {"https://games.example.org", true, "games.example.org", "443"},
        {"ftp://games.example.org", false, "", ""},
        {"games.example.org:80", false, "", ""},
        {"http://host:99999", false, "", ""},
        {"http://host:8a", false, "", ""},
        {"http://host:80/api", false, "", ""},
        {"http://:80", false, "", ""},
        {"http://[::1", false, "", ""},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so an earlier row's result or error cannot satisfy this one.
        Endpoint ep;
        std::string error;
        EXPECT_EQ(parseServerUrl(c.url, ep, &error), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(ep.host, c.host) << c.url;
            EXPECT_EQ(ep.port, c.port) << c.url;
        } else {
            EXPECT_FALSE(error.empty()) << c.url;
        }
    }
}

// The game's microphone and speaker reach the voice engine, opened once per engine made; nothing
// is opened before voice is needed.
TEST(NetVoiceKit, TakesTheDevicesGivenWhenItsEngineIsMade) {
    App app{AppOptions{}};
    int opened = 0;
    std::string error;
    ASSERT_TRUE(provideNetKits(app, "http://127.0.0.1:9", &error, [&] {
        ++opened;
        // A generated tone and no speaker let this run without sound hardware.
        return VoiceDevices{std::make_shared<voice::ToneMicrophone>(440, 0.3), nullptr};
    })) << error;
    EXPECT_EQ(opened, 0);
    Voice* voice = app.findSingle<Voice>();
    ASSERT_TRUE(voice);
    auto engine = voice->getEngine("voice-app");
    ASSERT_TRUE(engine);
    EXPECT_EQ(voice->getEngine("voice-app"), engine);
    // The second getEngine returned the existing engine, so the factory was not called again.
    EXPECT_EQ(opened, 1);
    // After this the next getEngine has to build a new engine, which opens the devices a second
    // time.
    voice->destroyEngine();
    voice->getEngine("voice-app");
    EXPECT_EQ(opened, 2);
}

TEST(PictureDecoding, PngBecomesPixelsAndAnythingElseIsRefused) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    // One opaque red pixel and one half-transparent blue one, so a lost or multiplied-in alpha
    // would show.
    const unsigned char pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
    png_alloc_size_t size = 0;
    // With no buffer libpng only reports the size needed; the second call writes the bytes.
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
    std::string bytes(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, nullptr));

    std::string error;
    auto picture = decodePng(bytes, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->width, 2);
    EXPECT_EQ(picture->height, 1);
    // 2 x 1 pixels of 4 bytes. A longer result must stop here, or std::equal would read past the
    // end of pixels.
    ASSERT_EQ(picture->rgba->size(), 8u);
    EXPECT_TRUE(std::equal(picture->rgba->begin(), picture->rgba->end(), pixels));

    EXPECT_FALSE(decodePng("<html>not found</html>", &error));
    EXPECT_FALSE(error.empty());
    // Half the file still starts with a valid PNG signature, so checking the signature alone would
    // not refuse it.
    EXPECT_FALSE(decodePng(bytes.substr(0, bytes.size() / 2), &error));
}

}  // namespace
}  // namespace zelvo::net
