#pragma once
// One value of the product's settings key, read afresh or written at once.
#include <string>

// The stored text, or `fallback` when the value is missing.
std::string ReadProductSetting(const std::string& name, const std::string& fallback = {});
bool WriteProductSetting(const std::string& name, const std::string& value);

// A host name or address that can stand as a URL's authority: letters,
// digits, '.', '-', '_'; an IPv6 literal (with ':') comes back in brackets.
// Empty when the text is not one.
std::string UrlHost(const std::string& host);
