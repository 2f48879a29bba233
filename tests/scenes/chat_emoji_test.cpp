// The chat emoji table: one drawn picture for every emoji of every pack, free and sold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "config/static_strings.h"
#include "engine/app.h"
#include "online/player_record_ops.h"
#include "scenes/social_screens.h"

namespace zelvo {
namespace {

TEST(ChatEmoji, EveryPackHasItsOwnDrawnPictures) {
    App app;
    App::Scope scope(app);
    const auto& table = chatEmojiTable();
    // The free pack and one pack for each the shop sells, six emoji each.
    ASSERT_EQ(table.size(), (1 + StaticStrings::emojisPrices.size()) * 6);
    EXPECT_EQ(&chatEmojiTable(), &table) << "the picker and the bubbles share one table";
    std::set<std::string> names;
    std::set<std::string> avatars;
    for (const auto& a : builtInAvatars()) avatars.insert(a->name);
    for (std::size_t i = 0; i < table.size(); ++i) {
        ASSERT_TRUE(table[i]);
        const std::string& name = table[i]->name;
        EXPECT_EQ(name, "emoji/" + std::to_string(i));
        EXPECT_FALSE(avatars.count(name)) << name << " is an avatar, not an emoji";
        names.insert(name);
        const auto file = std::filesystem::path(ZELVO_ASSETS_DIR) / (name + ".svg");
        std::ifstream in(file);
        ASSERT_TRUE(in) << file;
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(text.find("<svg"), std::string::npos) << file;
        EXPECT_EQ(text.find("<image"), std::string::npos) << file << " is drawn, not an embedded bitmap";
    }
    EXPECT_EQ(names.size(), table.size());
}

}  // namespace
}  // namespace zelvo
