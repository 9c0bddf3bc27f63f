// Test helpers: the markup a node or an attribute writes, as a string.
#pragma once

#include <string>

class KLXMLComplexElement;
class KLXMLComplexAttribute2;

std::string writtenNode(KLXMLComplexElement& node);
std::string writtenAttribute(const KLXMLComplexAttribute2& attribute);
