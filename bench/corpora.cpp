/*
 * Generates every benchmark text from fixed seeds and keeps it for the life of the process. Make
 * builds one piece from its corpus, size and piece number, Pieces stores the pieces, and
 * CorpusTexts arranges them into texts by index, so that long texts share their bytes. Texts and
 * CorpusText hand out references into function-local maps, whose elements stay in place as more
 * are added. Nothing locks those maps, so callers must not use them from several threads at once.
 */
#include "bench/corpora.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <utility>

#include "text/json_escape.h"

namespace fxbench {

namespace {

// Raw generator output only: the distributions of the standard library may
// differ between builds, mt19937 itself may not.
class Source {
public:
    explicit Source(uint32_t seed) : engine_(seed) {}
    // Gives 0 to bound - 1; bound must not be 0. Each call takes one number from the engine, so
    // adding, dropping or reordering calls in a generator changes all the text after that point.
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    std::mt19937 engine_;
};

const char* const Words[] = {"the",    "of",      "and",       "order",   "customer", "invoice", "amount",
                             "street", "city",    "delivered", "payment", "terms",    "net",     "thirty",
                             "days",   "account", "balance",   "a",       "to",       "in",      "is",
                             "for",    "record",  "field",     "value",   "table",    "report"};
constexpr uint32_t WordCount = sizeof Words / sizeof Words[0];

// specials: none, one per ~80 bytes, or one after every word.
enum class Specials { None, Sparse, EveryWord };

// Appends whole words until size is reached, then cuts to exactly size, perhaps within a word. The
// longest step is 11 bytes (\"delivered\" and \", \"), so the 16 spare bytes avoid a reallocation.
std::string Words7Bit(Source& source, size_t size, Specials specials) {
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += Words[source.Below(WordCount)];
        // Sparse: one special per ~80 bytes, as words average about six bytes with their space.
        if (specials == Specials::EveryWord || (specials == Specials::Sparse && source.OneIn(13))) {
            static const char Special[] = {'"', '\\', '\n', '\t'};
            text += Special[source.Below(4)];
        } else {
            text += source.OneIn(10) ? ", " : " ";
        }
    }
    text.resize(size);
    return text;
}

// Letters and punctuation of Windows-1252 from 80 up, as Western European text has them.
const uint8_t HighBytes[] = {0xE9, 0xE8, 0xE0, 0xE2, 0xE7, 0xF4, 0xFC, 0xF6, 0xE4, 0xDF, 0xC9, 0xF1,
                             0xED, 0xF3, 0xFA, 0xEA, 0x93, 0x94, 0x92, 0x96, 0x80, 0xB0, 0xA7, 0xC0};

// Adds one byte per turn, so the text ends at exactly size with nothing to cut. From 72 bytes
// after the last newline, each turn has one chance in eight of another, which makes lines of about
// 79 bytes.
std::string Latin(Source& source, size_t size, uint32_t highPercent) {
    std::string text;
    text.reserve(size);
    uint32_t sinceNewline = 0;
    while (text.size() < size) {
        if (sinceNewline >= 72 && source.OneIn(8)) {
            text += '\n';
            sinceNewline = 0;
            continue;
        }
        ++sinceNewline;
        if (source.Below(100) < highPercent) {
            text += static_cast<char>(HighBytes[source.Below(sizeof HighBytes)]);
        } else {
            text += source.OneIn(6) ? ' ' : static_cast<char>('a' + source.Below(26));
        }
    }
    return text;
}

std::string RandomBytes(Source& source, size_t size) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(source.Below(256));
    return text;
}

// The bytes of the escape at text[i]: a pair of \u escapes counts as one, so
// that no cut leaves a lone high surrogate, which the peers would reject.
size_t EscapeLength(const std::string& text, size_t i) {
    if (i + 1 >= text.size() || text[i + 1] != 'u') return 2;
    const bool high =
        i + 3 < text.size() && text[i + 2] == 'D' && std::string("89AB").find(text[i + 3]) != std::string::npos;
    return high ? 12 : 6;
}

// The longest prefix of at most size bytes that cuts no escape in two.
void CutAtEscapeBoundary(std::string& text, size_t size) {
    size_t cut = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t next = text[i] != '\\' ? i + 1 : i + EscapeLength(text, i);
        if (next > size) break;
        cut = i = next;
    }
    text.resize(cut);
}

std::string Escaped(void (*transform)(fxjson::TextBuffer&, const uint8_t*, uint32_t), const std::string& input,
                    size_t size) {
    fxjson::ScopedTextBuffer buffer;
    transform(buffer.get(), reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()));
    // Copied out by length while the scoped buffer still holds the data. The result may be a few
    // bytes shorter than size, since the cut never splits an escape.
    std::string text(buffer->data, buffer->length);
    CutAtEscapeBoundary(text, size);
    return text;
}

std::string Surrogates(Source& source, size_t size) {
    std::string text;
    text.reserve(size + 16);
    static const char Hex[] = "0123456789ABCDEF";
    while (text.size() < size) {
        text += Words[source.Below(WordCount)];
        text += ' ';
        // A code point from 1F300 up to 1F6FF as its pair of escapes.
        const uint32_t point = 0x1F300 + source.Below(0x400) - 0x10000;
        const uint32_t high = 0xD800 + (point >> 10), low = 0xDC00 + (point & 0x3FF);
        for (uint32_t half : {high, low}) {
            text += "\\u";
            // Takes the four hex digits from the highest down.
            for (int shift = 12; shift >= 0; shift -= 4) text += Hex[(half >> shift) & 0xF];
        }
    }
    CutAtEscapeBoundary(text, size);
    return text;
}

std::string Make(Corpus corpus, size_t size, uint32_t piece) {
    // Corpus numbers stay far below 1000, so no two pairs of corpus and piece share a seed: piece
    // 2 of Prose gets 20261222 + 1 + 2000. Renumbering the enum changes the texts.
    Source source(20261222u + static_cast<uint32_t>(corpus) + 1000u * piece);
    switch (corpus) {
        case Corpus::Plain: return Words7Bit(source, size, Specials::None);
        case Corpus::Prose: return Words7Bit(source, size, Specials::Sparse);
        case Corpus::Dense: return Words7Bit(source, size, Specials::EveryWord);
        case Corpus::Latin: return Latin(source, size, 8);
        case Corpus::Random: return RandomBytes(source, size);
        case Corpus::NoEscapes: return Words7Bit(source, size, Specials::None);
        case Corpus::EscapedProse: return Escaped(fxjson::JsonEscape, Words7Bit(source, size, Specials::Sparse), size);
        // Half the size is enough input: with 30% of the bytes growing to six, 100 bytes become
        // about 250, so the output exceeds size and is cut back to it.
        case Corpus::Unicode00: return Escaped(fxjson::JsonEncode, Latin(source, size / 2, 30), size);
        case Corpus::Surrogates: return Surrogates(source, size);
    }
    return std::string();
}

// The first count pieces of the corpus at one piece size, made once.
std::vector<const std::string*> Pieces(Corpus corpus, size_t size, size_t count) {
    // A deque, because push_back leaves its existing strings where they are. The pointers handed
    // out earlier must stay valid when a later call asks for more pieces.
    static std::map<std::pair<Corpus, size_t>, std::deque<std::string>> made;
    std::deque<std::string>& pieces = made[{corpus, size}];
    while (pieces.size() < count) pieces.push_back(Make(corpus, size, static_cast<uint32_t>(pieces.size())));
    std::vector<const std::string*> first;
    for (size_t i = 0; i < count; ++i) first.push_back(&pieces[i]);
    return first;
}

}  // namespace

const char* CorpusName(Corpus corpus) {
    switch (corpus) {
        case Corpus::Plain: return "plain";
        case Corpus::Prose: return "prose";
        case Corpus::Latin: return "cp1252";
        case Corpus::Random: return "random";
        case Corpus::NoEscapes: return "no-backslash";
        case Corpus::EscapedProse: return "escaped-prose";
        case Corpus::Unicode00: return "u00XX";
        case Corpus::Surrogates: return "surrogates";
        case Corpus::Dense: return "dense";
    }
    return "?";
}

// Relies on the order of the enum: the unescaper's corpora run from NoEscapes on, and Dense, which
// comes after them, is excluded by name.
bool IsUnescapeCorpus(Corpus corpus) { return corpus >= Corpus::NoEscapes && corpus != Corpus::Dense; }

CorpusTexts::CorpusTexts(Corpus corpus, size_t size) {
    const size_t pieceSize = std::min(size, PieceBytes);
    // Rounds up: 64 MiB takes 64 pieces, while 1 MiB or less takes one. size must not be 0, as it
    // would then be the divisor.
    const size_t perText = (size + pieceSize - 1) / pieceSize;
    // With one piece per text, each of the Count texts needs its own; otherwise all of them are
    // orders of the same perText pieces.
    pieces_ = Pieces(corpus, pieceSize, perText == 1 ? Count : perText);
    for (size_t text = 0; text < Count; ++text) {
        std::vector<size_t> order;
        if (perText == 1) {
            order.push_back(text);
        } else {
            for (size_t i = 0; i < perText; ++i) order.push_back(i);
            Source source(20261224u + static_cast<uint32_t>(text));
            // A Fisher-Yates shuffle, so each piece occurs exactly once in a text. The seed
            // depends on the text number alone, so a given text has the same order in every corpus
            // with as many pieces.
            for (size_t i = order.size() - 1; i > 0; --i) {
                std::swap(order[i], order[source.Below(static_cast<uint32_t>(i + 1))]);
            }
        }
        size_t bytes = 0;
        for (size_t piece : order) bytes += pieces_[piece]->size();
        orders_.push_back(std::move(order));
        sizes_.push_back(bytes);
        // Escaped pieces are cut to slightly different lengths, so buffers must be sized by this
        // maximum and not by the size asked for.
        maxSize_ = std::max(maxSize_, bytes);
    }
}

void CorpusTexts::CopyTo(size_t text, char* out) const {
    for (size_t piece : orders_[text]) {
        const std::string& bytes = *pieces_[piece];
        std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
    }
}

std::string CorpusTexts::Text(size_t text) const {
    std::string bytes(sizes_[text], '\0');
    CopyTo(text, bytes.data());
    return bytes;
}

const CorpusTexts& Texts(Corpus corpus, size_t size) {
    static std::map<std::pair<Corpus, size_t>, CorpusTexts> made;
    auto found = made.find({corpus, size});
    // Looks up first, since building a CorpusTexts is the costly part. Moving it into the map is
    // harmless: its pointers refer to strings owned by the deques in Pieces.
    if (found == made.end()) found = made.emplace(std::make_pair(corpus, size), CorpusTexts(corpus, size)).first;
    return found->second;
}

// Keeps its own contiguous copy, as a CorpusTexts holds only pieces and Text returns a new string
// each time.
const std::string& CorpusText(Corpus corpus, size_t size) {
    static std::map<std::pair<Corpus, size_t>, std::string> made;
    auto found = made.find({corpus, size});
    if (found == made.end()) found = made.emplace(std::make_pair(corpus, size), Texts(corpus, size).Text(0)).first;
    return found->second;
}

}  // namespace fxbench
