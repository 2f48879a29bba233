// Deployment settings: the ids of the app's store entry and service accounts, and the two hidden
// name codes. Each has a default in the form the services expect; an operator's settings file
// replaces any of them. One `DeploymentSettings` per device (`App::single`).
#pragma once

#include <filesystem>
#include <string>

namespace zelvo {

class LogSink;

struct DeploymentSettings {
    std::string AndroidPackageName = "com.zelvo.online.game";        // four dot-separated lower-case words
    std::string BackendTitleID = "ZLV01";                            // 5 letters and digits
    std::string RealtimeAppID = "zelvoarena01";                      // a 12-character word
    std::string ChatAppID = "5f1c2a9e-7d43-4b8a-9e21-3c6d0b7a4f18";  // 8-4-4-4-12 hexadecimal
    std::string adAppIdAndroid = "zelvo-house-ads-android";
    // Pages the offline menu's link buttons open.
    std::string authorsSocialPage = "https://zelvo.example.org/community";
    std::string authorsVideoPage = "https://zelvo.example.org/videos";
    std::string authorsStudioPage = "https://zelvo.example.org/studio";
    std::string makersGamingPage = "https://zelvo.example.org/games";
    // The app's store page is this address followed by the package id (shared texts, rating).
    std::string storePagePrefix = "https://zelvo.example.org/app/";
    // Typed as a new player name, the admin code switches ads off, but only where the operator
    // switched the codes on (test and staging builds). The coin code grants nothing in the game:
    // coins come only from the server (an operator grants them with zelvo-server --grant). Neither
    // code is ever taken as a name.
    std::string addCoinsHackString = "quilt7morn";
    std::string adminHackString = "TallowKeepers";
    bool hiddenNameCodesEnabled = false;

    // Reads a JSON object whose keys are the field names above. A missing file keeps the
    // defaults; a value of the wrong form is refused with a log line and its default kept.
    // Returns false when the file exists but cannot be used at all.
    bool loadFile(const std::filesystem::path& file, LogSink& log);
};

// The app's store page address: `storePagePrefix` followed by `AndroidPackageName`.
std::string storePageAddress();

// Whether a value has the form its field needs (used when loading, exposed for tests).
bool isValidPackageName(const std::string& s);
bool isValidTitleId(const std::string& s);
bool isValidRealtimeAppId(const std::string& s);
bool isValidChatAppId(const std::string& s);

}  // namespace zelvo
