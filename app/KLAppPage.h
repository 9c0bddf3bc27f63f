// KLAppPage: one page of the application store's page map: the text that the
// application serves for a path, kept either as a text or in a page buffer.
// A plain value; copies are independent (the buffer is copied deeply), so the
// request handlers can work on copies of the map from their own threads.
#pragma once

#include "core/KLTextBuffer.h"

#include <memory>
#include <string>

struct KLAppPage {
    KLAppPage() = default;
    KLAppPage(const KLAppPage& other);
    KLAppPage& operator=(const KLAppPage& other);
    KLAppPage(KLAppPage&&) noexcept = default;
    KLAppPage& operator=(KLAppPage&&) noexcept = default;

    // The buffer's content when there is a buffer, else text.
    std::string pageText() const;

    std::string text;
    std::unique_ptr<KLTextBuffer> buffer;
    std::string text2;
    void* object = nullptr; // not owned; stored and copied only
    int value = 0;
};
