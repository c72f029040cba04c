#pragma once
#include <cstddef>
#include <string>

// One entry of the site's article list.
struct Article {
    int number = 0;  // grows with every article added, so made-up titles never repeat
    std::string title;
};

// A title for an article nobody named, such as the demo's timed article.
std::string MadeUpTitle(int number);

// Lengthens a title to about `bytes` bytes of UTF-8 (never less than the title itself), so that
// tests and benchmarks can ask for a page of a given size. Pads with whole characters only.
std::string PaddedTitle(const std::string& title, std::size_t bytes);
