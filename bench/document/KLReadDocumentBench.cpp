// Reads large generated XML documents through readDocument and prints how long
// each took. Run by hand; prints figures, asserts nothing about speed.
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "document/KLDocumentReader.h"
#include "document/KLXMLComplexElement.h"

namespace {

std::string makeDocument(std::size_t bytes)
{
    std::string text = "<?xml version='1.0'?>\n<store>\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += " <item id='" + std::to_string(i) + "' name='entry number " + std::to_string(i) +
                "'>some words of text &amp; more<!-- note --><empty/></item>\n";
    }
    text += "</store>\n";
    return text;
}

void measure(const char* label, const std::string& input, const std::string& dtd)
{
    std::istringstream in(input);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<KLXMLComplexElement> element(readDocument(in, dtd, error));
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << label << ": " << input.size() / (1024.0 * 1024.0) << " MiB in " << elapsed << " s ("
              << (element ? "ok" : "failed: " + error) << ")" << std::endl;
}

}  // namespace

int main()
{
    const std::string document = makeDocument(10 * 1024 * 1024);
    measure("xml, 10 MiB of elements", document, "xml");
    // One long text of a single word and one of blanks: single tokens of megabytes.
    measure("xml, one 10 MiB word", "<a>" + std::string(10 * 1024 * 1024, 'x') + "</a>", "xml");
    measure("xml, 10 MiB of blanks", "<a>" + std::string(10 * 1024 * 1024, ' ') + "</a>", "xml");
    return 0;
}
