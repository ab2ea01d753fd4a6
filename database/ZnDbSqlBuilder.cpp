/*
 * Builds INSERT and UPDATE text from name and value lists, appending each value to the caller's
 * parameters in the same pass that writes its "?". Names are converted from UTF-8 and put into the
 * text unquoted. The parameters are not cleared first, so entries already there stay ahead of the
 * new ones.
 */
#include "database/ZnDbSqlBuilder.h"

#include "core/ZnParamMessage.h"
#include "platform/Utf.h"

namespace {

// "name?sep name?..." with the values appended to the parameters.
std::u16string JoinPairs(const CZnParamMessage& list, std::u16string_view between, std::u16string_view separator,
                         ZnDbParams& params) {
    std::u16string out;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        if (i > 0)
            out += separator;
        out += platform::Utf8ToUtf16(list.GetNameAt(i));
        out += between;
        out += u'?';
        params.push_back(list.GetValueAt(i));
    }
    return out;
}

} // namespace

std::u16string FormatSqlInsert(std::u16string_view table, const CZnParamMessage& values, ZnDbParams& params) {
    std::u16string names;
    std::u16string marks;
    for (int32_t i = 0; i < values.GetCount(); ++i) {
        if (i > 0) {
            names += u',';
            marks += u',';
        }
        names += platform::Utf8ToUtf16(values.GetNameAt(i));
        marks += u'?';
        params.push_back(values.GetValueAt(i));
    }
    return u"INSERT INTO " + std::u16string(table) + u" (" + names + u") VALUES (" + marks + u")";
}

std::u16string FormatSqlUpdate(std::u16string_view table, const CZnParamMessage& set, const CZnParamMessage& where,
                               ZnDbParams& params) {
    // SET must be joined before WHERE, since placeholders bind by position: a=1, b=2 where c=3
    // gives the parameters 1, 2, 3.
    std::u16string text = u"UPDATE " + std::u16string(table) + u" SET " + JoinPairs(set, u"=", u",", params);
    // Without a condition the statement updates every row of the table.
    if (where.GetCount() > 0)
        text += u" WHERE " + JoinPairs(where, u"=", u" AND ", params);
    return text;
}
