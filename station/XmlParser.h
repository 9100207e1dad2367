#pragma once
// XML parser with element selection by path: input is added in pieces,
// parsed whole when it is complete, and read by selecting an element.
//
// Paths: "/device/userLocale/name" from the root element; a step "name[i]"
// selects the i-th child of that name and a step "[i]" the i-th child of any
// name (i from 1); empty steps (a trailing "/") are skipped.
#include <cstddef>
#include <memory>
#include <string>

class CXmlParser {
public:
    static constexpr size_t kMaxInputBytes = 4 * 1024 * 1024;

    CXmlParser();
    ~CXmlParser();
    CXmlParser(const CXmlParser&) = delete;
    CXmlParser& operator=(const CXmlParser&) = delete;

    // False (refused) past kMaxInputBytes or once the input is complete.
    bool Input(const char* data, size_t length);
    bool Input(const std::string& text) { return Input(text.data(), text.size()); }
    // Parses what was given; false when it is not well formed.
    bool EndInput();

    // True when the element exists; it then becomes the selected element.
    bool SelectPath(const std::string& path);
    std::string Name() const;
    std::string Text() const;
    int ChildCount() const;                  // child elements
    std::string ChildName(int index) const;  // from 1; "" when there is none
    int AttrCount() const;
    std::string AttrName(int index) const;  // from 0
    std::string AttrValue(int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
