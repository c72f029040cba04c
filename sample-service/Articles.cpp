#include "Articles.h"

std::string MadeUpTitle(int number) {
    return "お知らせ 第" + std::to_string(number) + "号";
}

std::string PaddedTitle(const std::string& title, std::size_t bytes) {
    // Japanese filler first, as a real article body would be; every character in it is three
    // bytes long, so the ASCII tail makes up the remainder exactly.
    static const std::string filler = "本日の連絡事項をお知らせします。";
    constexpr std::size_t kCharBytes = 3;
    std::string padded = title;
    if (padded.size() < bytes) {
        padded += ' ';
    }
    std::size_t at = 0;
    while (padded.size() + kCharBytes <= bytes) {
        padded.append(filler, at, kCharBytes);
        at = (at + kCharBytes) % filler.size();
    }
    while (padded.size() < bytes) {
        padded += '.';
    }
    return padded;
}
