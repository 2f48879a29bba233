// The store's server operations, each paid from the wallet the server alone keeps:
//
//   "exchangeGems"    {pack: 11..18}              a coin pack bought with gems
//   "buyPack"         {kind: "chat"|"emoji", index}  a quick-chat phrase pack or an emoji pack bought
//                                                 with coins, kept in the record's owned list
//   "redeemPurchase"  {receipt}                   the gems of a real-money purchase, against a
//                                                 receipt signed by the store; each purchase id pays
//                                                 once, however often it is sent
//   "sandboxPurchase" {productId}                 only with CoreConfig::sandboxStore: the sandbox
//                                                 store sells a gem pack without payment and answers
//                                                 its signed receipt (the game never signs one)
//   "inviteReward"    {invited}                   the invite reward, once per invited person, for an
//                                                 invitation the social network says was sent
//
// Each answers the new balances ({"coins", "gems"} and what else it names) or is refused with a
// clear error, changing nothing.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "server/core/config.hpp"
#include "server/core/functions.hpp"
#include "server/core/social.hpp"
#include "server/core/store.hpp"

namespace zelvo::server {

// Registers the operations above on `fns`; every reference must outlive it.
void registerShopFunctions(Functions& fns, Store& store, SocialNetwork& social, const Clock& clock,
                           const CoreConfig& config);

// A receipt of the store for one purchase: {"purchaseId", "productId", "playerId", "issuedAt",
// "signature"}, the signature an HMAC-SHA256 with `key` over the other fields.
nlohmann::json signReceipt(const std::string& key, const std::string& purchaseId, const std::string& productId,
                           const std::string& playerId, Millis issuedAt);
// Whether `receipt` has every field and its signature checks with `key` (in constant time).
bool receiptSigned(const std::string& key, const nlohmann::json& receipt);

// The receipt key kept in the file at `path` (64 hex digits): read when the file exists, otherwise
// made at random and written there, readable by the owner only. Throws std::runtime_error when the
// file cannot be read or written, or holds no key; the message never holds the key.
std::string keepReceiptKey(const std::string& path);
// A fresh random key (an in-memory server whose receipts need not outlive it).
std::string randomReceiptKey();

}  // namespace zelvo::server
