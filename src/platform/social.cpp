/*
 * Reads an access token from a login answer; a field that is missing or of the wrong type stays
 * empty instead of throwing.
 */
#include "platform/social.h"

namespace zelvo {

AccessToken accessTokenFromLogin(const nlohmann::json& answer) {
    AccessToken t;
    if (!answer.is_object()) return t;
    if (auto it = answer.find("accessToken"); it != answer.end() && it->is_string()) t.tokenString = *it;
    if (auto it = answer.find("userId"); it != answer.end() && it->is_string()) t.userId = *it;
    // Entries that are not text are skipped.
    if (auto it = answer.find("permissions"); it != answer.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string()) t.permissions.push_back(p.get<std::string>());
    return t;
}

}  // namespace zelvo
