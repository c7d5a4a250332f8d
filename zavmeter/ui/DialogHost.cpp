/*
 * Keeps a set of element ids in step with a page: FromHtml collects every id attribute value of an
 * HTML text, and Replace swaps a known id for the id of its replacing markup. Both scan with
 * NextId, which moves a cursor to each value's closing quote, or to npos when no attribute
 * remains.
 */
#include "zavmeter/ui/DialogHost.h"

namespace {

// The leading space keeps names such as data-id from matching.
constexpr std::string_view kIdAttribute = " id=\"";

// The value of the first id attribute at or after `from`; npos-terminated search.
std::string_view NextId(std::string_view html, size_t& from) {
    const size_t start = html.find(kIdAttribute, from);
    if (start == std::string_view::npos) {
        from = start;
        return {};
    }
    const size_t value = start + kIdAttribute.size();
    const size_t end = html.find('"', value);
    from = end;
    return end == std::string_view::npos ? std::string_view{} : html.substr(value, end - value);
}

}  // namespace

CElementIds CElementIds::FromHtml(std::string_view html) {
    CElementIds ids;
    // The loop stops once NextId sets the cursor to npos; empty values are skipped.
    for (size_t from = 0; from != std::string_view::npos;) {
        const std::string_view id = NextId(html, from);
        if (!id.empty()) {
            ids.m_ids.emplace(id);
        }
    }
    return ids;
}

std::string CElementIds::IdOf(std::string_view markup) {
    size_t from = 0;
    const size_t close = markup.find('>');
    const std::string_view id = NextId(markup, from);
    // The id counts only when its closing quote lies before the first '>': for "<div><p
    // id=\"a\">", '>' is at 4, so the result is empty.
    return from != std::string_view::npos && from < close ? std::string(id) : std::string();
}

void CElementIds::Replace(std::string_view id, std::string_view markup) {
    const auto found = m_ids.find(id);
    // An unknown id leaves the set unchanged, even when the markup has an id.
    if (found == m_ids.end()) {
        return;
    }
    m_ids.erase(found);
    const std::string newId = IdOf(markup);
    if (!newId.empty()) {
        m_ids.insert(newId);
    }
}
