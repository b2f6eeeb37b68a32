/*
 * Turns the bytes of a CSV file into UTF-8 text and can guess their encoding. detect_text_encoding
 * feeds selected lines to uchardet and maps its answer to a WHATWG label; decode_csv_bytes takes
 * such a label, lets a byte order mark override it, and picks a UTF-8 check, the UTF-16 loop or an
 * ICU converter. The two tables are the link between the three naming schemes, so a new encoding
 * may need an entry in both. Decoding is strict: malformed input gives nullopt, not replacement
 * characters.
 */
#include "zevadev/platform/text_decode.hpp"

#include "zevadev/platform/json.hpp"

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace zevadev::platform {
namespace {

// 4 MiB, or 4194304 bytes, counted over the lines picked for the detector and not over the whole
// input.
constexpr std::size_t kDetectorInputCap = 4 * 1024 * 1024;

// The detector's name is compared exactly, case included, so an entry spelled differently would
// never match.
struct DetectorName {
    std::string_view detector;  // as the detector spells it, upper case
    std::string_view whatwg;
};

// The detector's names for encodings of the WHATWG set. Latin-1 and Latin-5 are decoded with
// their Windows supersets, as browsers do; detector results outside this table are refused.
constexpr std::array<DetectorName, 41> kDetectorNames{{
    {"UTF-8", "utf-8"},
    {"UTF-16LE", "utf-16le"},
    {"UTF-16BE", "utf-16be"},
    {"ASCII", "windows-1252"},
    {"ISO-8859-1", "windows-1252"},
    {"ISO-8859-2", "iso-8859-2"},
    {"ISO-8859-3", "iso-8859-3"},
    {"ISO-8859-4", "iso-8859-4"},
    {"ISO-8859-5", "iso-8859-5"},
    {"ISO-8859-6", "iso-8859-6"},
    {"ISO-8859-7", "iso-8859-7"},
    {"ISO-8859-8", "iso-8859-8"},
    {"ISO-8859-9", "windows-1254"},
    {"ISO-8859-10", "iso-8859-10"},
    {"ISO-8859-11", "windows-874"},
    {"ISO-8859-13", "iso-8859-13"},
    {"ISO-8859-14", "iso-8859-14"},
    {"ISO-8859-15", "iso-8859-15"},
    {"ISO-8859-16", "iso-8859-16"},
    {"TIS-620", "windows-874"},
    {"WINDOWS-1250", "windows-1250"},
    {"WINDOWS-1251", "windows-1251"},
    {"WINDOWS-1252", "windows-1252"},
    {"WINDOWS-1253", "windows-1253"},
    {"WINDOWS-1254", "windows-1254"},
    {"WINDOWS-1255", "windows-1255"},
    {"WINDOWS-1256", "windows-1256"},
    {"WINDOWS-1257", "windows-1257"},
    {"WINDOWS-1258", "windows-1258"},
    {"KOI8-R", "koi8-r"},
    {"KOI8-U", "koi8-u"},
    {"IBM866", "ibm866"},
    {"MAC-CYRILLIC", "x-mac-cyrillic"},
    {"SHIFT_JIS", "shift_jis"},
    {"EUC-JP", "euc-jp"},
    {"ISO-2022-JP", "iso-2022-jp"},
    {"EUC-KR", "euc-kr"},
    {"UHC", "euc-kr"},
    {"GB18030", "gb18030"},
    {"BIG5", "big5"},
    {"GB2312", "gbk"},
}};

// The label is lower case because it is compared with a lowered one; the ICU name is a C string
// because ucnv_open needs the terminating NUL.
struct IcuName {
    std::string_view whatwg;
    const char* icu;
};

// ICU converters whose tables match the WHATWG ones (euc-kr is Windows' code page 949 there,
// shift_jis Windows-31J, gbk code page 936, big5 code page 950).
constexpr std::array<IcuName, 34> kIcuNames{{
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"ibm866", "IBM866"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"shift_jis", "windows-31j"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"euc-kr", "windows-949"},
    {"gbk", "windows-936"},
    {"gb18030", "gb18030"},
    {"big5", "windows-950"},
    {"macintosh", "macintosh"},
}};

// Changes A to Z alone, whatever the locale: 'A' is 65 and 65 + 32 is 'a'.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

struct ConverterCloser {
    void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Through ICU with the stop callback: the first malformed or unmapped sequence fails it.
std::optional<std::string> decode_with_icu(ByteView bytes, const char* icu_name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter source(ucnv_open(icu_name, &status));
    if (U_FAILURE(status)) return std::nullopt;
    Converter target(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status)) return std::nullopt;
    // ICU's default callback would put U+FFFD in place of bad bytes and report success.
    ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    if (U_FAILURE(status)) return std::nullopt;

    std::string out;
    // A guess of one and a half times the input to save reallocations; the string still grows if
    // the text needs more.
    out.reserve(bytes.size() + bytes.size() / 2);
    // ucnv_convertEx converts through UTF-16 in this buffer. Its two pointers are set once,
    // outside the loop, because units not yet written out are carried from one call to the next.
    std::array<UChar, 16 * 1024> pivot{};
    UChar* pivot_source = pivot.data();
    UChar* pivot_target = pivot.data();
    std::array<char, 64 * 1024> chunk{};
    const char* src = reinterpret_cast<const char*>(bytes.data());
    const char* const src_end = src + bytes.size();
    for (bool first = true;; first = false) {
        char* dst = chunk.data();
        // An ICU function returns at once if it is given a failure code, and the overflow of the
        // previous round is one.
        status = U_ZERO_ERROR;
        // The converters are reset on the first round only; a later reset would lose their state
        // in mid-text. Flush is always true because the whole input is present, so a sequence cut
        // off at the end is reported as an error.
        ucnv_convertEx(target.get(), source.get(), &dst, chunk.data() + chunk.size(), &src,
                       src_end, pivot.data(), &pivot_source, &pivot_target,
                       pivot.data() + pivot.size(), first, true, &status);
        // Appended before the status is looked at, because an overflow leaves a chunk of good
        // output. For 100000 ASCII bytes the first round gives 65536 and the second the other
        // 34464.
        out.append(chunk.data(), static_cast<std::size_t>(dst - chunk.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(status)) return std::nullopt;
        return out;
    }
}

}  // namespace

// Does not look for a byte order mark; decode_csv_bytes has removed it by then.
std::optional<std::string> decode_utf16(ByteView bytes, bool big_endian) {
    // An odd length leaves half a unit at the end, so the input is refused.
    if (bytes.size() % 2 != 0) return std::nullopt;
    const std::size_t units = bytes.size() / 2;
    // At most 3 UTF-8 bytes per unit (a pair of units gives 4): written in place, cut after.
    std::string out(units * 3, '\0');
    char* const dst = out.data();
    std::size_t n = 0;
    const std::uint8_t* const src = bytes.data();
    auto unit = [&](std::size_t i) -> std::uint16_t {
        // The bytes AC 20 in little-endian order and 20 AC in big-endian order both give 0x20AC.
        const std::uint8_t a = src[2 * i], b = src[2 * i + 1];
        return big_endian ? static_cast<std::uint16_t>(a << 8 | b)
                          : static_cast<std::uint16_t>(b << 8 | a);
    };
    for (std::size_t i = 0; i < units; ++i) {
        UChar32 cp = unit(i);
        if (cp < 0x80) {
            dst[n++] = static_cast<char>(cp);
            continue;
        }
        if (U16_IS_LEAD(cp)) {
            // The bounds test comes first, so that a lead surrogate at the very end does not read
            // past the input.
            if (i + 1 >= units || !U16_IS_TRAIL(unit(i + 1))) return std::nullopt;
            // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The index then steps
            // over the trail unit, which would otherwise be refused as unpaired.
            cp = U16_GET_SUPPLEMENTARY(cp, unit(i + 1));
            ++i;
        } else if (U16_IS_TRAIL(cp)) {
            return std::nullopt;
        }
        // The macro does not check bounds and advances n, so it depends on the three bytes
        // reserved per unit: U+20AC uses 3 of 3, U+1F600 uses 4 of 6.
        U8_APPEND_UNSAFE(dst, n, cp);
    }
    out.resize(n);
    return out;
}

// Only lines with a byte of 0x80 or above are collected, so that long ASCII stretches neither use
// up the cap nor thin out the evidence. Pure ASCII input gives nullopt, the same answer as a
// failed detection.
std::optional<std::string> detect_text_encoding(ByteView bytes) {
    std::string votes;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const char* const end = p + bytes.size();
    while (p < end && votes.size() < kDetectorInputCap) {
        // The newline stays with its line; a last line without one runs to the end of the input.
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* line_end = lf ? lf + 1 : end;
        // The line that reaches the cap is cut: with 10 bytes left, an 80-byte line adds 10.
        if (std::any_of(p, line_end, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            votes.append(p, std::min<std::size_t>(line_end - p, kDetectorInputCap - votes.size()));
        p = line_end;
    }
    if (votes.empty()) return std::nullopt;
    uchardet_t detector = uchardet_new();
    if (!detector) return std::nullopt;
    std::optional<std::string> found;
    if (uchardet_handle_data(detector, votes.data(), votes.size()) == 0) {
        // Tells the detector that the input is complete; it has to come before the name is asked
        // for.
        uchardet_data_end(detector);
        // The name belongs to the detector, so it is compared before uchardet_delete. A name
        // outside the table leaves found empty.
        const std::string_view name = uchardet_get_charset(detector);
        for (const auto& entry : kDetectorNames) {
            if (entry.detector == name) found = std::string(entry.whatwg);
        }
    }
    uchardet_delete(detector);
    return found;
}

// The result carries the label that was really used, in lower case, which may differ from the
// encoding asked for.
std::optional<DecodedText> decode_csv_bytes(ByteView bytes, std::string_view encoding) {
    std::string label = ascii_lower(encoding);
    // A byte order mark beats the label and is cut off: EF BB BF 61 passed as windows-1252 gives
    // the text "a" with the label utf-8.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        label = "utf-8";
        bytes = bytes.subspan(3);
    } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        label = "utf-16le";
        bytes = bytes.subspan(2);
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        label = "utf-16be";
        bytes = bytes.subspan(2);
    }
    std::optional<std::string> text;
    if (label == "utf-8") {
        // Valid UTF-8 is taken over unchanged; invalid bytes leave text empty.
        if (json::is_valid_utf8(as_text(bytes))) text = std::string(as_text(bytes));
    } else if (label == "utf-16le" || label == "utf-16be") {
        text = decode_utf16(bytes, label == "utf-16be");
    } else {
        // Labels are matched whole and aliases are not resolved. An unknown label leaves text
        // empty, so the caller sees the same nullopt as for malformed bytes.
        for (const auto& entry : kIcuNames) {
            if (entry.whatwg == label) {
                text = decode_with_icu(bytes, entry.icu);
                break;
            }
        }
    }
    if (!text) return std::nullopt;
    return DecodedText{std::move(*text), std::move(label)};
}

}  // namespace zevadev::platform
