// The benchmark inputs, generated from fixed seeds so that every run and every
// build measures the same bytes.
#pragma once

#include <cstddef>
#include <string>

namespace fxbench {

enum class Corpus {
    // Inputs of the escaping transforms.
    Plain,     // ASCII words, nothing to escape
    Prose,     // ASCII prose, about one quote, backslash, newline or tab per 80 bytes
    Latin,     // Windows-1252 prose, ~8% bytes from 80 up, a newline every ~80 bytes
    Random,    // uniformly random bytes
    // Inputs of the unescaper.
    NoEscapes,     // ASCII words without a backslash
    EscapedProse,  // Prose after JsonEscape
    Unicode00,     // Windows-1252 text, ~30% of it high bytes, after JsonEncode
    Surrogates,    // ASCII words with a surrogate pair every ~18 bytes
};

const char* CorpusName(Corpus corpus);
bool IsUnescapeCorpus(Corpus corpus);

// About size bytes of the corpus (escaped corpora are cut at an escape
// boundary); built once per corpus and size, then shared.
const std::string& CorpusText(Corpus corpus, size_t size);

}  // namespace fxbench
