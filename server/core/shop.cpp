/*
 * Trades coins and gems in a player's wallet for packs, signed purchase receipts and sent
 * invitations. A handler first checks its JSON parameters; those that pay then make their wallet
 * change in one store call inside guarded, and turn the store's outcome into new balances or a
 * refusal. The sandbox sale pays nothing itself: it signs a receipt that the client must send on
 * to redeemPurchase. Signing and checking share one text layout and config.receiptKey, so both
 * must change together.
 */
#include "server/core/shop.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sodium.h>

#include "config/shop_catalog.h"

namespace zelvo::server {

namespace {

using nlohmann::json;

// Writes the high four bits of each byte first, so the byte 0x3f becomes "3f" and n bytes give 2n
// lowercase digits.
std::string toHex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Both signing and checking build their text here. Changing the first line, the field order or the
// separator makes receipts signed earlier fail the check.
std::string signedText(const std::string& purchaseId, const std::string& productId, const std::string& playerId,
                       Millis issuedAt) {
    return "zelvo-receipt-1\n" + purchaseId + "\n" + productId + "\n" + playerId + "\n" + std::to_string(issuedAt);
}

// The init, update and final calls accept a key of any length, whereas libsodium's one-call form
// expects exactly 32 bytes. The 32-byte result comes back as 64 hex digits.
std::string hmac(const std::string& key, const std::string& text) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    crypto_auth_hmacsha256_final(&st, mac);
    return toHex(mac, sizeof mac);
}

json balances(const WalletMove& m) {
    return json{{"coins", m.coins}, {"gems", m.gems}};
}

// A refusal for a move the store did not make.
Error refused(const WalletMove& m, const char* shortText) {
    // For Short, the error code depends on the wording of shortText. "not enough coins for that
    // pack" contains "coins" and gives NotEnoughCoins; "not enough gems for that coin pack" has
    // only "coin" and gives Forbidden. Rewording a message can therefore change the code clients
    // receive.
    switch (m.outcome) {
        case WalletMove::Short:
            return makeError(std::string(shortText).find("coins") != std::string::npos ? ErrorCode::NotEnoughCoins
                                                                                      : ErrorCode::Forbidden,
                             shortText);
        case WalletMove::NoPlayer:
            return makeError(ErrorCode::NotFound, "no such player");
        case WalletMove::AlreadyDone:
            return makeError(ErrorCode::AlreadyExists, "that was paid already");
        default:
            // Done would land here too, so callers must rule out success before asking for a
            // refusal.
            return makeError(ErrorCode::Internal, "the record's coins or gems are not a whole number");
    }
}

// Runs a handler's store work and turns a StoreError into an Unavailable answer. Other exceptions
// pass through, so JSON fields need their type checks before they are read.
template <class F>
Result<json> guarded(F&& f) {
    try {
        return f();
    } catch (const StoreError& e) {
        return makeError(ErrorCode::Unavailable, std::string("the record store failed: ") + storeFaultName(e.fault));
    }
}

// Reads 64 bits and checks the range before narrowing to int, so 3000000000 is refused rather than
// cut down to some other pack number. On failure `out` keeps the caller's value.
bool intField(const json& p, const char* key, int& out) {
    if (!p.is_object() || !p.contains(key) || !p[key].is_number_integer()) return false;
    const auto v = p[key].get<std::int64_t>();
    if (v < -1'000'000 || v > 1'000'000) return false;
    out = static_cast<int>(v);
    return true;
}

bool textField(const json& p, const char* key, std::string& out, std::size_t max) {
    if (!p.is_object() || !p.contains(key) || !p[key].is_string()) return false;
    // Assigned before the length and text checks, so after a false answer `out` may hold rejected
    // text and must not be used.
    out = p[key].get<std::string>();
    return !out.empty() && out.size() <= max && isCleanText(out, max);
}

}  // namespace

// issuedAt stays a number in the JSON but is signed as decimal text, so a client must return it as
// an integer for receiptSigned to rebuild the same text.
json signReceipt(const std::string& key, const std::string& purchaseId, const std::string& productId,
                 const std::string& playerId, Millis issuedAt) {
    return json{{"purchaseId", purchaseId},
                {"productId", productId},
                {"playerId", playerId},
                {"issuedAt", issuedAt},
                {"signature", hmac(key, signedText(purchaseId, productId, playerId, issuedAt))}};
}

bool receiptSigned(const std::string& key, const json& r) {
    // With an empty key the signature could be computed by anyone, so no receipt passes without a
    // key.
    if (key.empty() || !r.is_object()) return false;
    // Presence and type are settled before the reads below, because get throws on a mismatched
    // type.
    for (const char* f : {"purchaseId", "productId", "playerId", "signature"})
        if (!r.contains(f) || !r[f].is_string()) return false;
    if (!r.contains("issuedAt") || !r["issuedAt"].is_number_integer()) return false;
    const std::string want = hmac(key, signedText(r["purchaseId"].get<std::string>(), r["productId"].get<std::string>(),
                                                  r["playerId"].get<std::string>(), r["issuedAt"].get<Millis>()));
    const std::string got = r["signature"].get<std::string>();
    // sodium_memcmp compares a given number of bytes, so the lengths must match first. The
    // comparison is of text: the same signature in uppercase hex is refused.
    return got.size() == want.size() && sodium_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::string randomReceiptKey() {
    // These are 32 raw bytes, not text, and may include zeros; use them with data() and size(),
    // not as a C string.
    std::string key(32, '\0');
    randombytes_buf(key.data(), key.size());
    return key;
}

std::string keepReceiptKey(const std::string& path) {
    if (std::ifstream in(path); in) {
        std::string hex;
        in >> hex;
        std::string key(32, '\0');
        std::size_t len = 0;
        // A malformed file stops with an error instead of being replaced, since a new key would
        // invalidate every receipt signed with the old one. The length check also catches a decode
        // that ended early at a character that is not hex.
        if (hex.size() != 64 || sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.data(),
                                               hex.size(), nullptr, &len, nullptr) != 0 ||
            len != key.size())
            throw std::runtime_error(path + " holds no receipt key (64 hex digits)");
        return key;
    }
    const std::string key = randomReceiptKey();
    // The key is written beside its final place and then renamed over it, so a stop halfway leaves
    // no partial key at `path`.
    const std::string tmp = path + ".new";
    {
        // The mask makes a newly created file private from the start, and the chmod below covers a
        // leftover .new file that had wider rights. The mask belongs to the whole process, so it
        // is restored as soon as the file is open.
        const mode_t old = ::umask(077);
        std::ofstream out(tmp, std::ios::trunc);
        ::umask(old);
        if (!out) throw std::runtime_error("cannot write the receipt key file " + tmp);
        out << toHex(reinterpret_cast<const unsigned char*>(key.data()), key.size()) << "\n";
        out.flush();
        // A full disk may show only when the buffer is flushed, so the stream is checked again
        // before the rename.
        if (!out) throw std::runtime_error("cannot write the receipt key file " + tmp);
    }
    ::chmod(tmp.c_str(), 0600);
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write the receipt key file " + path);
    return key;
}

void registerShopFunctions(Functions& fns, Store& store, SocialNetwork& social, const Clock& clock,
                           const CoreConfig& config) {
    fns.add("exchangeGems", [&store, &clock](const std::string& caller, const json& p) -> Result<json> {
        int index = 0;
        std::optional<shop::CoinPack> pack;
        if (intField(p, "pack", index)) pack = shop::coinPackOf(index);
        // A missing field, a wrong type and a number that is not on sale all leave `pack` empty
        // and share this refusal.
        if (!pack) return makeError(ErrorCode::InvalidInput, "exchangeGems takes \"pack\", a coin pack from 11 to 18");
        return guarded([&]() -> Result<json> {
            // The coins gained and the gems spent go in a single move, so neither side can happen
            // alone.
            WalletMove m = store.moveWallet(caller, pack->coins, -pack->gems, "", clock.now());
            if (!m.ok()) return refused(m, "not enough gems for that coin pack");
            return balances(m);
        });
    });

    fns.add("buyPack", [&store, &clock](const std::string& caller, const json& p) -> Result<json> {
        std::string kindText;
        int index = -1;
        std::optional<int> price;
        shop::PackKind kind = shop::PackKind::Chat;
        if (textField(p, "kind", kindText, 8) && (kindText == "chat" || kindText == "emoji") &&
            intField(p, "index", index)) {
            kind = kindText == "chat" ? shop::PackKind::Chat : shop::PackKind::Emoji;
            price = shop::packPrice(kind, index);
        }
        // The price is set only when the kind, the index and the catalog lookup all succeed; the
        // initial kind is never used without one.
        if (!price)
            return makeError(ErrorCode::InvalidInput,
                             "buyPack takes \"kind\" (\"chat\" or \"emoji\") and the \"index\" of a pack on sale");
        return guarded([&]() -> Result<json> {
            PackBuy b = store.buyPack(caller, shop::ownedListKey(kind), index, *price, clock.now());
            // Here AlreadyDone means the pack is owned, so it gets its own message before refused
            // could answer that it was paid.
            if (b.move.outcome == WalletMove::AlreadyDone)
                return makeError(ErrorCode::AlreadyExists, "you own that pack already");
            if (!b.move.ok()) return refused(b.move, "not enough coins for that pack");
            json out = balances(b.move);
            out[kindText == "chat" ? "chats" : "emoji"] = b.owned;
            return out;
        });
    });

    fns.add("redeemPurchase", [&store, &clock, &config](const std::string& caller, const json& p) -> Result<json> {
        if (!p.is_object() || !p.contains("receipt") || !p["receipt"].is_object())
            return makeError(ErrorCode::InvalidInput, "redeemPurchase takes the store's \"receipt\"");
        const json& r = p["receipt"];
        if (config.receiptKey.empty())
            return makeError(ErrorCode::Unavailable, "this server redeems no purchases (it has no receipt key)");
        // Must come before the fields are read: a passing receipt is known to have them all with
        // the right types.
        if (!receiptSigned(config.receiptKey, r))
            return makeError(ErrorCode::Forbidden, "the receipt is not one the store signed");
        // playerId is part of the signed text, so changing it to fit another caller would break
        // the signature.
        if (r["playerId"].get<std::string>() != caller)
            return makeError(ErrorCode::Forbidden, "the receipt is another player's");
        auto pack = shop::gemPackOf(r["productId"].get<std::string>());
        if (!pack) return makeError(ErrorCode::InvalidInput, "the receipt names no gem pack on sale");
        const std::string purchaseId = r["purchaseId"].get<std::string>();
        return guarded([&]() -> Result<json> {
            // The key is built from the purchase id alone, so sending the receipt again meets the
            // same key and yields AlreadyDone.
            WalletMove m = store.moveWallet(caller, 0, pack->gems, "purchase:" + purchaseId, clock.now());
            if (m.outcome != WalletMove::Done && m.outcome != WalletMove::AlreadyDone)
                return refused(m, "your gems cannot take that pack");
            // A purchase already redeemed is answered as done, granting nothing: the game may then
            // finish it with the store (its first answer may have been lost).
            json out = balances(m);
            out["purchaseId"] = purchaseId;
            out["granted"] = m.outcome == WalletMove::Done ? pack->gems : 0;
            return out;
        });
    });

    // The switch is read once, at registration, while the handlers read the other settings from
    // `config` at each call.
    if (config.sandboxStore)
        fns.add("sandboxPurchase", [&clock, &config](const std::string& caller, const json& p) -> Result<json> {
            std::string productId;
            if (!textField(p, "productId", productId, 64) || !shop::gemPackOf(productId))
                return makeError(ErrorCode::InvalidInput, "sandboxPurchase takes the \"productId\" of a gem pack");
            if (config.receiptKey.empty())
                return makeError(ErrorCode::Unavailable, "the sandbox store has no receipt key");
            // Each sale gets a fresh purchase id; a reused one would be taken by redeemPurchase as
            // already paid.
            return json{{"receipt", signReceipt(config.receiptKey, randomHex(16), productId, caller, clock.now())}};
        });

    fns.add("inviteReward", [&store, &social, &clock, &config](const std::string& caller,
                                                                const json& p) -> Result<json> {
        std::string invited;
        if (!textField(p, "invited", invited, config.maxIdLength))
            return makeError(ErrorCode::InvalidInput, "inviteReward takes \"invited\", the social id invited");
        return guarded([&]() -> Result<json> {
            // Invitations are recorded between social ids, so the caller's player id must first be
            // mapped to one.
            auto me = store.findAccount(AccountKey::PlayerId, caller);
            if (!me || me->socialId.empty())
                return makeError(ErrorCode::Forbidden, "only a player signed in with the social network invites");
            if (invited == me->socialId || !social.invitationSent(me->socialId, invited))
                return makeError(ErrorCode::Forbidden, "the social network has no invitation from you to that person");
            // The key joins inviter and invited: two players can each be rewarded for the same
            // person, but neither of them twice.
            WalletMove m = store.moveWallet(caller, config.inviteRewardCoins, 0, "invite:" + caller + ":" + invited,
                                            clock.now());
            if (m.outcome == WalletMove::AlreadyDone)
                return makeError(ErrorCode::AlreadyExists, "that invitation was rewarded already");
            if (!m.ok()) return refused(m, "your coins cannot take the reward");
            json out = balances(m);
            out["rewarded"] = config.inviteRewardCoins;
            return out;
        });
    });
}

}  // namespace zelvo::server
