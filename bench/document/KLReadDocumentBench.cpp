// Reads large generated documents through readDocument and prints, for each
// shape of input, how long the read took, how much the peak resident memory
// grew during it and how long freeing the tree took. The processor time
// (user and system, page faults included) is printed too: on a busy machine
// it varies less than the elapsed time. Run by hand; prints
// figures, asserts nothing.
//   bench_read_document             every shape, one after the other
//   bench_read_document KEY...      the shapes with these keys, in that order
//                                   (a key twice reads the second time on
//                                   memory the first read freed)
//   bench_read_document --list      the keys
// Shapes after the first run on memory the earlier ones freed, which is
// cheaper than fresh memory; run-read-bench.sh runs each shape in a process
// of its own, which gives each one the cold figures.
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/KLDocumentReader.h"
#include "document/KLXMLComplexElement.h"

namespace {

constexpr std::size_t tenMiB = 10 * 1024 * 1024;

// Repeats the item (given its number) between head and tail until the
// document holds about the given number of bytes.
template <typename Item>
std::string repeat(const std::string& head, Item item, const std::string& tail, std::size_t bytes = tenMiB)
{
    std::string text = head;
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += item(i);
    return text + tail;
}

// Small elements: a few words, a comment and an empty element per item.
std::string smallElement(std::size_t i)
{
    return " <item id='" + std::to_string(i) + "' name='entry number " + std::to_string(i) +
           "'>some words of text &amp; more<!-- note --><empty/></item>\n";
}

// Mostly attributes: self-closed elements carrying six of them.
std::string attributeElement(std::size_t i)
{
    const std::string n = std::to_string(i);
    return "<record id='" + n + "' name='entry number " + n + "' kind='plain' size='" + n +
           "' state=\"on\" owner='someone@example.org'/>\n";
}

// Nesting: chains of 40 elements inside each other, one word at the bottom.
std::string nestedChain(std::size_t)
{
    std::string text;
    for (int depth = 0; depth < 40; ++depth)
        text += "<level>";
    text += "deep";
    for (int depth = 0; depth < 40; ++depth)
        text += "</level>";
    return text + "\n";
}

// Text: paragraphs of prose, where the words and blanks are most nodes.
std::string paragraph(std::size_t)
{
    return "<p>The quick brown fox jumps over the lazy dog, and then it runs far away into the woods "
           "where nobody can find it again; a long sentence with many words in it.</p>\n";
}

// HTML: the small elements as tags with their own classes.
std::string htmlElement(std::size_t i)
{
    return " <div id='d" + std::to_string(i) +
           "' class='entry'>some words of <b>bold</b> text &amp; more<!-- note --><br></div>\n";
}

std::uint64_t peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

// Lets the next peakResidentKiB() report the peak from now on (Linux resets
// the high-water mark when "5" is written here); harmless where it is not.
void resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void measure(const std::string& label, const std::string& input, const std::string& dtd)
{
    std::istringstream in(input);
    std::string error;
    resetPeakResident();
    const std::uint64_t before = peakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    std::unique_ptr<KLXMLComplexElement> element(readDocument(in, dtd, error));
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t grown = peakResidentKiB() - before;
    const auto freeStart = std::chrono::steady_clock::now();
    element.reset();
    const auto freed = std::chrono::duration<double>(std::chrono::steady_clock::now() - freeStart).count();
    std::cout << label << ": " << input.size() / (1024.0 * 1024.0) << " MiB in " << elapsed << " s (cpu " << cpu
              << " s), peak memory +" << grown / 1024 << " MiB, freed in " << freed << " s ("
              << (error.empty() ? "ok" : "failed: " + error) << ")" << std::endl;
}

struct Shape {
    std::string key;
    std::string label;
    std::string dtd;
    std::string (*make)();
};

} // namespace

int main(int argc, char** argv)
{
    const std::vector<Shape> shapes = {
        {"xml-elements", "xml, 10 MiB of small elements", "xml",
         [] { return repeat("<?xml version='1.0'?>\n<store>\n", smallElement, "</store>\n"); }},
        {"xml-attributes", "xml, 10 MiB of attributes", "xml",
         [] { return repeat("<store>\n", attributeElement, "</store>\n"); }},
        {"xml-nested", "xml, 10 MiB nested 40 deep", "xml",
         [] { return repeat("<store>\n", nestedChain, "</store>\n"); }},
        {"xml-text", "xml, 10 MiB of text", "xml", [] { return repeat("<book>\n", paragraph, "</book>\n"); }},
        // Single tokens of megabytes: one word, and one run of blanks.
        {"xml-word", "xml, one 10 MiB word", "xml", [] { return "<a>" + std::string(tenMiB, 'x') + "</a>"; }},
        {"xml-blanks", "xml, 10 MiB of blanks", "xml", [] { return "<a>" + std::string(tenMiB, ' ') + "</a>"; }},
        {"html-elements", "html, 10 MiB of small elements", "html",
         [] { return repeat("<!DOCTYPE html>\n<html><body>\n", htmlElement, "</body></html>\n"); }},
        {"html-text", "html, 10 MiB of text", "html",
         [] { return repeat("<html><body>\n", paragraph, "</body></html>\n"); }},
    };
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const Shape& shape : shapes)
            std::cout << shape.key << std::endl;
        return 0;
    }
    std::vector<const Shape*> wanted;
    for (int i = 1; i < argc; ++i) {
        const Shape* found = nullptr;
        for (const Shape& shape : shapes)
            if (shape.key == argv[i])
                found = &shape;
        if (found == nullptr) {
            std::cerr << "unknown shape " << argv[i] << " (see --list)" << std::endl;
            return 2;
        }
        wanted.push_back(found);
    }
    if (wanted.empty())
        for (const Shape& shape : shapes)
            wanted.push_back(&shape);
    for (const Shape* shape : wanted)
        measure(shape->label, shape->make(), shape->dtd);
    return 0;
}
