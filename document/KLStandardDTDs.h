// The five DTDs of the document reader: "xml", "html", "xmlhtml", "css" and
// "cssRule". Every reader builds its own set, because token readers keep the
// state of the token they read; nothing here is static or shared.
#pragma once

#include <map>
#include <string>

#include "document/KLDTD.h"

// Fills the table with the five DTDs, each named after its entry.
void buildStandardDtds(std::map<std::string, KLDTD>& table);

// The constant holding name when name is one of the five standard DTD names
// (it lives as long as the program), else null.
const std::string* standardDtdName(const std::string& name);
