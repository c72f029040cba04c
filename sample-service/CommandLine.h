#pragma once
#include <optional>
#include <string>

// What the service is started with; the defaults are the demo's.
struct ServiceOptions {
    int sitePort = 18080;  // 0 = any free port
    int controlPort = 0;   // 0 = any free port
    std::string code = "demo";
    std::string email = "demo@example.com";
    std::string password = "demo";
    int articles = 3;
    std::optional<int> demoNewArticleAfterSeconds;
    // Where the members' pages live and the only path the session cookie is sent to; empty: the
    // whole site, as before.
    std::string membersPath;
};

struct CommandLineResult {
    std::optional<ServiceOptions> options;  // empty when the program should end at once
    std::string message;                    // usage or the error, for the user
    int exitCode = 0;                       // what to end with when options is empty
};

CommandLineResult ParseCommandLine(int argc, char** argv);

std::string UsageText();
