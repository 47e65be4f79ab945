#pragma once

// Checks of the fuzz targets. A failed check aborts, so libFuzzer keeps the
// input as a crash and the corpus replay fails under ctest.

#include <QString>

#include <cstdio>
#include <cstdlib>

#define NORVA_FUZZ_CHECK(condition)                                                             \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)

namespace norva::fuzz {

// True when every high surrogate is followed by a low one and every low one
// follows a high one: the text can be written out as UTF-8 without loss.
inline bool IsValidUtf16(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

}  // namespace norva::fuzz
