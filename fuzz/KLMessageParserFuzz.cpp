// libFuzzer target over the message reader: arbitrary bytes, cut into chunks
// as a connection might deliver them, go through readHeaderBlock, the form
// field checks and parseBody, and an answer's body through the client side's
// body reader. The reader works alone, as the servers' messages use it, with
// no message job made per message. What a complete message leaves over is handed on as the
// servers hand it on: the same buffer, read position and all, becomes the
// next message's body, and later chunks are appended to it. The same bytes
// are also written as a CGI child's output. Any crash, sanitizer report or
// runaway memory is a fault.
#include "core/KLStringBuf.h"
#include "network/http/KLAnswerBodyReader.h"
#include "network/http/KLMessageReader.h"
#include "network/http/KLXHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the chunk size, so the fuzzer explores where
    // chunk ends fall (a CR at the end of a chunk, a length split in two),
    // whether answers are read, and whether bodies are kept or dropped.
    const std::size_t chunk = 1 + data[0] % 64;
    const bool dropBodies = (data[0] & 0x40) != 0;
    const bool acceptsResponses = (data[0] & 0x80) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::size_t at = 0;
    const auto nextChunk = [&](KLStringBuf& to) {
        to.write(input.substr(at, chunk));
        at += chunk;
    };
    std::unique_ptr<KLStringBuf> carried;
    for (int messages = 0; messages < 16; ++messages) {
        // As the receiving server makes a message: a request, until its
        // start line says otherwise.
        KLMessageContent message(KLMessageKindPost);
        message.role = KLMessageRoleRequest;
        KLMessageReader reader(message);
        reader.setAcceptsResponses(acceptsResponses);
        // As the server's check: a body the request handler does not read is
        // dropped as it arrives.
        const auto check = [&reader, dropBodies] {
            if (dropBodies && reader.contentLength() > 0)
                reader.dropBody();
            return true;
        };
        if (carried)
            message.body = std::move(carried);
        KLParseResult result = reader.readHeaderBlock(check);
        while (result == KLParseResult::More && at < input.size()) {
            nextChunk(message.bodyBuffer());
            result = reader.readHeaderBlock(check);
        }
        if (result != KLParseResult::Complete)
            break;
        if (message.role == KLMessageRoleResponse) {
            // The client side frames the body in the message's own buffer;
            // what follows it starts the next answer (as after an interim
            // one).
            const KLHeaderFields& fields = message.fieldList();
            KLAnswerBodyReader answerReader(fields.startWord(1), fields, reader.contentLength());
            KLStringBuf content;
            auto read = answerReader.read(message.bodyBuffer(), content, at >= input.size());
            while (read == KLAnswerBodyReader::Result::More && at < input.size()) {
                nextChunk(message.bodyBuffer());
                read = answerReader.read(message.bodyBuffer(), content, at >= input.size());
            }
            if (read != KLAnswerBodyReader::Result::Complete)
                break;
            carried = std::move(message.body);
            continue;
        }
        // As the request handler: the form fields are counted, then read.
        reader.tooManyFormFields();
        reader.parseBody();
        std::string value;
        message.formField("a", value);
        carried = reader.takeLeftoverInput();
    }

    // The same bytes as a CGI child's output, through the message's writer.
    KLXHeader answer(KLMessageKindAnswer, false, KLProtocolHTTP);
    answer.body().write(std::string_view(reinterpret_cast<const char*>(data), size));
    answer.setCgiOutput(true);
    answer.setState(KLMessageStateReady);
    std::ostringstream out;
    answer.write(out);
    return 0;
}
