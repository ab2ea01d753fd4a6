// MMS-over-TCP messages from outside bytes: a message, then its command body and the
// redirect URL a body may name, are read; every answer is a length within the bytes,
// "need more" or "malformed", and nothing is consumed.
#include <cstdint>
#include <cstdlib>

#include "transceiver/protocols/ZnMmsMessage.h"
#include "transceiver/protocols/ZnMmsRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    ZnByteBuffer in;
    in.WriteBytes(data, static_cast<int32_t>(size));
    // Every message in the bytes, as a client takes them one after another.
    while (in.GetUnreadCount() > 0) {
        ZnMmsMessage message;
        const int32_t taken = ZnMmsMessage::Parse(message, in);
        if (taken < -1 || taken > in.GetUnreadCount())
            std::abort();
        if (taken <= 0)
            break;
        if (message.type == MMS_MESSAGE_COMMAND) {
            ZnMmsCommand command;
            const int32_t body = ZnMmsCommand::Parse(command, message.payload);
            if (body < -1 || body > message.payload.GetUnreadCount() || message.payload.GetReadPosition() != 0)
                std::abort();
            if (body > 0 && command.body.GetUnreadCount() > body)
                std::abort();
            // A redirect's URL is read from any command body.
            if (body > 0 && ReadMmsRedirectUrl(command.body).size() > 1024)
                std::abort();
        } else if (message.payload.GetUnreadCount() + 8 != taken) {
            std::abort();
        }
        in.Skip(taken);
    }
    return 0;
}
