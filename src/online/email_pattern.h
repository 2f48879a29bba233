// The e-mail address check of registration and of adding an e-mail to an account.
#pragma once

#include <string>

namespace zelvo {

// Whether `address` matches the game's address pattern as a whole, case-sensitively.
bool isValidEmailAddress(const std::string& address);

// Registration input rule: a valid address, a password of at least 6 characters, a nickname.
bool isValidAccountInput(const std::string& email, const std::string& password, const std::string& nickname);

}  // namespace zelvo
