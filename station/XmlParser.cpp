/*
 * Collects XML text, parses it in one go and reads from the element last selected. The calls go in
 * order: Input as often as needed, EndInput once, then SelectPath before the readers. Until a
 * selection succeeds the readers work on pugixml's null node, which yields empty names and texts
 * and counts of zero.
 */
#include "XmlParser.h"

#include <cstdlib>

#include <pugixml.hpp>

struct CXmlParser::Impl {
    std::string input;
    bool complete = false;
    bool parsed = false;
    pugi::xml_document doc;
    pugi::xml_node selected;
};

namespace {

// Counts only elements, from 1, and an empty name matches any of them. An index below 1 never
// matches and gives the null node.
pugi::xml_node NthChild(pugi::xml_node parent, const std::string& name, long index) {
    long seen = 0;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        if (!name.empty() && name != child.name()) continue;
        if (++seen == index) return child;
    }
    return {};
}

pugi::xml_attribute NthAttribute(pugi::xml_node node, int index) {
    if (index < 0) return {};
    pugi::xml_attribute a = node.first_attribute();
    for (int i = 0; a && i < index; ++i) a = a.next_attribute();
    return a;
}

}  // namespace

CXmlParser::CXmlParser() : m_impl(std::make_unique<Impl>()) {}
CXmlParser::~CXmlParser() = default;

bool CXmlParser::Input(const char* data, size_t length) {
    if (m_impl->complete || m_impl->input.size() + length > kMaxInputBytes) return false;
    m_impl->input.append(data, length);
    return true;
}

bool CXmlParser::EndInput() {
    m_impl->complete = true;
    auto result = m_impl->doc.load_buffer(m_impl->input.data(), m_impl->input.size(),
                                          pugi::parse_default, pugi::encoding_auto);
    // load_buffer parsed its own copy, so the collected text can be released; a second EndInput
    // would find nothing to parse.
    m_impl->input.clear();
    m_impl->input.shrink_to_fit();
    m_impl->parsed = static_cast<bool>(result);
    m_impl->selected = {};
    return m_impl->parsed;
}

bool CXmlParser::SelectPath(const std::string& path) {
    if (!m_impl->parsed) return false;
    pugi::xml_node node = m_impl->doc;
    size_t pos = 0;
    // For "/device/line[2]" the steps are "", "device" and "line[2]": the first is skipped, and
    // the last becomes the name "line" with index 2.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string step = path.substr(pos, end - pos);
        pos = end + 1;
        if (step.empty()) continue;
        long index = 1;
        size_t bracket = step.find('[');
        if (bracket != std::string::npos) {
            char* after = nullptr;
            index = std::strtol(step.c_str() + bracket + 1, &after, 10);
            // Refuses [0], [x], an unclosed [2 and anything behind the bracket, as in [2]x.
            if (index < 1 || *after != ']' || after[1] != '\0') return false;
            step.resize(bracket);
        }
        node = NthChild(node, step, index);
        if (!node) return false;
    }
    // A path without steps, such as "/", ends at the document itself, which is not an element.
    if (node == m_impl->doc) return false;
    // Reached only on success, so a failed call keeps the earlier selection.
    m_impl->selected = node;
    return true;
}

std::string CXmlParser::Name() const { return m_impl->selected.name(); }
std::string CXmlParser::Text() const { return m_impl->selected.text().get(); }

int CXmlParser::ChildCount() const {
    int n = 0;
    // Text and other non-element nodes are left out, so the count matches the index range of
    // ChildName.
    for (pugi::xml_node c = m_impl->selected.first_child(); c; c = c.next_sibling())
        n += c.type() == pugi::node_element;
    return n;
}

std::string CXmlParser::ChildName(int index) const {
    return NthChild(m_impl->selected, {}, index).name();
}

int CXmlParser::AttrCount() const {
    int n = 0;
    for (pugi::xml_attribute a = m_impl->selected.first_attribute(); a; a = a.next_attribute()) ++n;
    return n;
}

std::string CXmlParser::AttrName(int index) const {
    return NthAttribute(m_impl->selected, index).name();
}

std::string CXmlParser::AttrValue(int index) const {
    return NthAttribute(m_impl->selected, index).value();
}
