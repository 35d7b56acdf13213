/* Markdown texts shared by the markdown benchmarks: guide-like pages of a given size (headings,
   paragraphs with emphasis, code and links, lists, tables, code blocks) and plain prose. */
#pragma once

#include <random>
#include <string>

namespace kbench {

// Builds the guide text section by section from a fixed seed, so repeated runs of one build
// measure the same document. Whole sections are appended until the size is reached, then the text
// is cut to exactly the requested number of bytes; 0 gives an empty string.
inline std::string markdown_guide(size_t bytes) {
    std::mt19937 rng(11);
    const char *words[] = {"the", "quest", "giver", "waits", "near", "the", "northern", "gate", "with", "a",
                           "map", "of", "Kestova", "and", "three", "silver", "keys", "for", "brave", "players"};
    // The 20 must match the number of entries in words.
    auto word = [&] { return std::string(words[rng() % 20]); };
    auto sentence = [&] {
        std::string s;
        // Gives 6 to 15 words.
        const int n = 6 + static_cast<int>(rng() % 10);
        for (int i = 0; i < n; i++) {
            if (i) s += ' ';
            // Four of the 14 outcomes add markup, so about 10 words in 14 stay plain.
            switch (rng() % 14) {
                case 0: s += "**" + word() + "**"; break;
                case 1: s += "*" + word() + "*"; break;
                case 2: s += "`" + word() + "`"; break;
                case 3: s += "[" + word() + "](https://example.com/" + word() + ")"; break;
                default: s += word(); break;
            }
        }
        return s + ".";
    };
    std::string doc;
    int section = 0;
    while (doc.size() < bytes) {
        doc += "## Section " + std::to_string(++section) + "\n\n";
        // The single newline keeps the third sentence in the same paragraph; the blank line ends
        // it.
        doc += sentence() + " " + sentence() + "\n" + sentence() + "\n\n";
        for (int i = 0; i < 4; i++) doc += "- " + sentence() + "\n";
        // The two-space indent nests this item under the last one above.
        doc += "  - " + sentence() + "\n\n";
        doc += "| Item | Cost | Note |\n|---|--:|:-:|\n";
        for (int i = 0; i < 3; i++) doc += "| " + word() + " | " + std::to_string(rng() % 1000) + " | " + word() + " |\n";
        doc += "\n```\nlet gold = " + std::to_string(rng() % 100) + ";\n```\n\n";
        doc += sentence() + "\n\n";
    }
    // The cut can fall anywhere, even inside a table or an open code block.
    doc.resize(bytes);
    return doc;
}

// Repeats one 38-byte line without blank lines, so it stays a single paragraph: for 100 bytes,
// three lines make 114, cut to 100.
inline std::string plain_prose(size_t bytes) {
    std::string doc;
    while (doc.size() < bytes) doc += "plain words without any markup at all\n";
    doc.resize(bytes);
    return doc;
}

}  // namespace kbench
