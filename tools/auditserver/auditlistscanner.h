#pragma once

#include <string>
#include <string_view>
#include <vector>

// The "log" elements of an audit list ("log" children of the root's
// "loglist" children), each as the XML parser prints it on one line.
// A body in the form the daemon prints is cut into its elements in one
// pass; any other body is parsed. false: not an XML document with a root.
bool LogElements(const std::string& body, std::vector<std::string>& out);

// The same by parsing every body: what LogElements must always equal.
bool ParsedLogElements(const std::string& body, std::vector<std::string>& out);

// The one-pass cut alone: false, with out unchanged, for a body that is
// not in the printed form.
bool CutPrintedLogElements(const std::string& body, std::vector<std::string>& out);
// The same as views into body, without a copy of any element.
bool CutPrintedLogViews(const std::string& body, std::vector<std::string_view>& out);
