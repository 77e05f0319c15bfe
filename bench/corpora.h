// The benchmark inputs, generated from fixed seeds so that every run and every
// build measures the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fxbench {

enum class Corpus {
    // Inputs of the escaping transforms.
    Plain,   // ASCII words, nothing to escape
    Prose,   // ASCII prose, about one quote, backslash, newline or tab per 80 bytes
    Latin,   // Windows-1252 prose, ~8% bytes from 80 up, a newline every ~80 bytes
    Random,  // uniformly random bytes
    // Inputs of the unescaper.
    NoEscapes,     // ASCII words without a backslash
    EscapedProse,  // Prose after JsonEscape
    Unicode00,     // Windows-1252 text, ~30% of it high bytes, after JsonEncode
    Surrogates,    // ASCII words with a surrogate pair every ~18 bytes
    // An input of the escaping transforms, last so that the seeds of the
    // others stay as they were.
    Dense,  // ASCII words, each followed by a quote, backslash, newline or tab
};

const char* CorpusName(Corpus corpus);
bool IsUnescapeCorpus(Corpus corpus);

// Different texts of one corpus and about one size, for a benchmark to cycle
// through: a branch predictor learns a text that every iteration repeats, even
// one of 64 KiB. Texts up to PieceBytes are generated each from its own seed;
// a longer text is a seeded order of as many pieces of PieceBytes as it needs,
// so that the 64 MiB texts share their memory. An escaped piece is cut at an
// escape boundary, so any run of pieces is a whole escaped text.
class CorpusTexts {
public:
    static constexpr size_t Count = 16;
    static constexpr size_t PieceBytes = 1u << 20;

    CorpusTexts(Corpus corpus, size_t size);

    size_t Size(size_t text) const { return sizes_[text]; }
    size_t MaxSize() const { return maxSize_; }
    // Writes text number `text` to out, which has room for MaxSize() bytes.
    void CopyTo(size_t text, char* out) const;
    std::string Text(size_t text) const;

private:
    std::vector<const std::string*> pieces_;
    std::vector<std::vector<size_t>> orders_;  // per text, its pieces in order
    std::vector<size_t> sizes_;
    size_t maxSize_ = 0;
};

// Built once per corpus and size, then shared.
const CorpusTexts& Texts(Corpus corpus, size_t size);

// The first text of Texts(corpus, size).
const std::string& CorpusText(Corpus corpus, size_t size);

}  // namespace fxbench
