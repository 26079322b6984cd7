/*
 * Cuts a text into pieces with one memchr per piece, copying each kept piece out of the text's own
 * buffer.
 */
#include "cstringtokenizer.h"

#include <cstring>

std::deque<PString> CStringTokenizer::Split(const PString& text, char separator, unsigned char skipEmpty)
{
    std::deque<PString> pieces;
    const char* rest = text.c_str();
    const char* end = rest + text.size();
    for (;;)
    {
        const auto* found =
            static_cast<const char*>(memchr(rest, separator, static_cast<size_t>(end - rest)));
        const char* pieceEnd = found != nullptr ? found : end;
        if (pieceEnd != rest || skipEmpty == 0)
        {
            PString piece;
            piece.Append(static_cast<unsigned int>(pieceEnd - rest), rest);
            pieces.push_back(static_cast<PString&&>(piece));
        }
        if (found == nullptr)
        {
            return pieces;
        }
        // After a trailing separator rest equals end, so the next search covers zero bytes and
        // "a," still yields a last, empty piece.
        rest = found + 1;
    }
}
