// KLMessageContent: what one HTTP-shaped message says, as its reader fills it
// in from the input and as the message hands it out: the role and kind its
// start line gave, its header fields, the target's path and query, its body
// (the raw input while the message is read) and its form fields. The parts
// that most messages never use cost nothing until they are first written:
// the field list is made with the start line, the forms with the first query
// or form body read.
//
// Threads: kind and role are atomic and may be read anywhere; the rest
// belongs to whoever holds the owning message's header lock (or to the one
// thread that reads a message of its own, as a test or the fuzzer does).
#pragma once

#include "core/KLStringBuf.h"
#include "network/http/KLHTTPMessageBlock.h"
#include "network/http/KLHeaderFields.h"
#include "network/http/KLMessageForms.h"
#include "network/http/KLProtocolTables.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

struct KLMessageContent {
    explicit KLMessageContent(KLMessageKind messageKind) : kind(messageKind) {}
    KLMessageContent(const KLMessageContent&) = delete;
    KLMessageContent& operator=(const KLMessageContent&) = delete;

    std::atomic<KLMessageKind> kind;
    std::atomic<KLMessageRole> role{KLMessageRoleUndetermined};
    // The fields and start line; none until the start line is read. Shared with
    // the answers made to a request: its fields are complete once it is
    // delivered, so they read the same map.
    std::shared_ptr<KLHeaderFields> fields;
    std::string path;
    std::string query;
    std::unique_ptr<KLStringBuf> body;
    // None until a query or a form body is read.
    std::unique_ptr<KLMessageForms> forms;

    // The body, created empty when there is none.
    KLStringBuf& bodyBuffer();
    // The fields, created empty when there are none.
    KLHeaderFields& writableFields();
    // The fields; empty ones when none were made.
    const KLHeaderFields& fieldList() const;
    // The first value of a field (its name in any case), empty when absent.
    std::string field(std::string_view name) const;
    // The forms, created empty when there are none.
    KLMessageForms& writableForms();
    // The form blocks in arrival order (none without forms).
    const std::deque<KLHTTPMessageBlock>& formBlocks() const;
    // When a form field of that name exists, out becomes its body text.
    bool formField(const std::string& name, std::string& out) const;
};
