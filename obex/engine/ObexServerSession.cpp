#include "obex/engine/ObexServerSession.h"

#include <algorithm>
#include <random>

#include "obex/engine/ObexClientSession.h"
#include "obex/engine/ObexErrors.h"

namespace zeq::obex {
namespace {

constexpr uint16_t kObexServerSessionOurMaxPacket = 0x2000;
constexpr char kObexServerSessionFolderListingType[] = "x-obex/folder-listing";

std::string TypeOf(const ObexPacket& request) {
    const ObexHeader* type = request.Find(kObexHdrType);
    if (!type || type->length == 0) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(type->data), type->length);
    return text.substr(0, text.find('\0'));
}

}  // namespace

ObexServerSession::ObexServerSession(int fd, int timeoutMs, ObexServerHandler& handler,
                                     std::string password)
    : m_fd(fd),
      m_timeoutMs(timeoutMs),
      m_handler(handler),
      m_password(std::move(password)),
      m_in(kObexMaxPacket),
      m_out(kObexMaxPacket) {}

ObexServerSession::~ObexServerSession() {
    ResetTransfers();
}

uint32_t ObexServerSession::Run() {
    for (;;) {
        const size_t length = ReadObexPacket(m_fd, m_timeoutMs, m_in);
        if (length == 0) {
            return obex_dll_remote_close;
        }
        ObexPacket request;
        if (ParseObexPacket(m_in.data(), length, ObexPacketRole::Request, request) !=
            ObexParseResult::Ok) {
            ResetTransfers();
            if (!Reply(kObexRspBadRequest)) {
                return obex_dll_remote_close;
            }
            continue;
        }
        if (Handle(request) == Step::End) {
            return m_connected ? obex_dll_remote_close : obex_dll_success;
        }
    }
}

bool ObexServerSession::NameOf(const ObexPacket& request, std::string& name) {
    name.clear();
    const ObexHeader* header = request.Find(kObexHdrName);
    return !header || DecodeObexText(*header, name);
}

void ObexServerSession::ResetTransfers() {
    if (m_objectOpen) {
        m_handler.Close(false);
        m_objectOpen = false;
    }
    m_putting = false;
    m_getting = false;
    m_listing = false;
    m_listingXml.clear();
    m_listingSent = 0;
}

bool ObexServerSession::Reply(uint8_t code) {
    ObexPacketBuilder b(m_out.data(), m_peerMax);
    b.Start(code);
    return WriteAll(m_fd, m_out.data(), b.Finish());
}

ObexServerSession::Step ObexServerSession::Handle(const ObexPacket& request) {
    bool sent = true;
    if (request.code == kObexConnect) {
        Connect(request);
    } else if (request.code == kObexDisconnect) {
        ResetTransfers();
        sent = Reply(kObexRspSuccess);
        m_connected = false;
        return Step::End;
    } else if (request.code == kObexAbort) {
        ResetTransfers();
        sent = Reply(kObexRspSuccess);
    } else if (!m_connected) {
        sent = Reply(kObexRspBadRequest);
    } else if (const ObexHeader* id = request.Find(kObexHdrConnectionId);
               id && id->value != m_connectionId) {
        sent = Reply(kObexRspServiceUnavailable);
    } else if ((request.code & ~kObexFinal) == kObexPut) {
        Put(request);
    } else if ((request.code & ~kObexFinal) == kObexGet) {
        Get(request);
    } else if (request.code == kObexSetPath) {
        SetPath(request);
    } else {
        sent = Reply(kObexRspNotImplemented);
    }
    return sent ? Step::Continue : Step::End;
}

void ObexServerSession::Connect(const ObexPacket& request) {
    ResetTransfers();
    if (request.maxPacket < kObexMinPacket) {
        Reply(kObexRspBadRequest);
        return;
    }
    m_peerMax = request.maxPacket;
    ObexPacketBuilder b(m_out.data(), m_peerMax);
    const ObexHeader* answer = request.Find(kObexHdrAuthResponse);
    const bool answered =
        m_challenged && answer && answer->length >= 18 && answer->data[0] == kAuthTagNonce &&
        answer->data[1] == 16 &&
        std::equal(answer->data + 2, answer->data + 18, AuthDigest(m_nonce, m_password).begin());
    if (!m_password.empty() && !answered) {
        // Asked (again) with a fresh nonce.
        std::random_device random;
        std::generate(m_nonce.begin(), m_nonce.end(),
                      [&random] { return static_cast<uint8_t>(random()); });
        m_challenged = true;
        uint8_t challenge[18] = {kAuthTagNonce, 16};
        std::copy(m_nonce.begin(), m_nonce.end(), challenge + 2);
        b.Start(kObexRspUnauthorized);
        b.AddConnectFields(0, kObexServerSessionOurMaxPacket);
        b.AddBytes(kObexHdrAuthChallenge, challenge, sizeof challenge);
        WriteAll(m_fd, m_out.data(), b.Finish());
        return;
    }
    const ObexHeader* target = request.Find(kObexHdrTarget);
    const bool folderBrowsing =
        target && target->length == sizeof kFolderBrowsingTarget &&
        std::equal(target->data, target->data + target->length, kFolderBrowsingTarget);
    b.Start(target && !folderBrowsing ? kObexRspServiceUnavailable : kObexRspSuccess);
    b.AddConnectFields(0, kObexServerSessionOurMaxPacket);
    if (folderBrowsing) {
        b.AddBytes(kObexHdrWho, kFolderBrowsingTarget, sizeof kFolderBrowsingTarget);
        b.AddQuad(kObexHdrConnectionId, ++m_connectionId);
    }
    m_connected = !target || folderBrowsing;
    m_challenged = false;
    WriteAll(m_fd, m_out.data(), b.Finish());
}

void ObexServerSession::Put(const ObexPacket& request) {
    if (!m_putting) {
        ResetTransfers();
        if (!NameOf(request, m_putName)) {
            Reply(kObexRspBadRequest);
            return;
        }
        m_putType = TypeOf(request);
        const ObexHeader* length = request.Find(kObexHdrLength);
        m_putLength = length ? length->value : 0;
        m_putting = true;
    }
    for (size_t i = 0; i < request.headerCount; ++i) {
        const ObexHeader& h = request.headers[i];
        if (h.id != kObexHdrBody && h.id != kObexHdrEndOfBody) {
            continue;
        }
        uint32_t result = obex_dll_success;
        if (!m_objectOpen) {
            result = m_handler.OpenWrite(m_putName, m_putType, m_putLength);
            m_objectOpen = result == obex_dll_success;
        }
        if (result == obex_dll_success && h.length > 0) {
            result = m_handler.Write(h.data, h.length);
        }
        if (result != obex_dll_success) {
            ResetTransfers();
            Reply(ResponseOfResult(result));
            return;
        }
    }
    if ((request.code & kObexFinal) == 0) {
        Reply(kObexRspContinue);
        return;
    }
    // A final put without any body data deletes the object (OBEX 1.3, 3.3.3.6).
    uint32_t result;
    if (m_objectOpen) {
        m_objectOpen = false;
        result = m_handler.Close(true);
    } else {
        result = m_handler.Delete(m_putName);
    }
    ResetTransfers();
    Reply(ResponseOfResult(result));
}

void ObexServerSession::Get(const ObexPacket& request) {
    if (!m_getting) {
        ResetTransfers();
        std::string name;
        if (!NameOf(request, name)) {
            Reply(kObexRspBadRequest);
            return;
        }
        const std::string type = TypeOf(request);
        uint32_t result;
        if (type == kObexServerSessionFolderListingType) {
            std::vector<FolderListingEntry> entries;
            bool atRoot = true;
            result = m_handler.List(entries, atRoot);
            m_listingXml = WriteFolderListing(entries, !atRoot);
            m_listing = true;
        } else {
            result = m_handler.OpenRead(name, type);
            m_objectOpen = result == obex_dll_success;
        }
        if (result != obex_dll_success) {
            ResetTransfers();
            Reply(ResponseOfResult(result));
            return;
        }
        m_getting = true;
    }
    if ((request.code & kObexFinal) == 0) {
        Reply(kObexRspContinue);  // the request's headers go on
        return;
    }
    SendGetPart();
}

// The next part of the object: a Body with Continue, or, once the object ends, End of Body with
// Success.
bool ObexServerSession::SendGetPart() {
    const size_t room = m_peerMax - 6;
    uint8_t* value = m_out.data() + 6;  // where the body header's value goes
    size_t count = 0;
    uint32_t result = obex_dll_success;
    if (m_listing) {
        count = std::min(room, m_listingXml.size() - m_listingSent);
        std::copy_n(m_listingXml.data() + m_listingSent, count, value);
        m_listingSent += count;
    } else {
        result = m_handler.Read(value, room, count);
    }
    if (result != obex_dll_success) {
        ResetTransfers();
        return Reply(ResponseOfResult(result));
    }
    const bool last = count == 0;
    m_out[0] = last ? kObexRspSuccess : kObexRspContinue;
    m_out[3] = last ? kObexHdrEndOfBody : kObexHdrBody;
    m_out[4] = static_cast<uint8_t>((count + 3) >> 8);
    m_out[5] = static_cast<uint8_t>(count + 3);
    m_out[1] = static_cast<uint8_t>((count + 6) >> 8);
    m_out[2] = static_cast<uint8_t>(count + 6);
    if (last) {
        if (m_objectOpen) {
            m_objectOpen = false;
            m_handler.Close(true);
        }
        ResetTransfers();
    }
    return WriteAll(m_fd, m_out.data(), count + 6);
}

void ObexServerSession::SetPath(const ObexPacket& request) {
    std::string name;
    if (!NameOf(request, name)) {
        Reply(kObexRspBadRequest);
        return;
    }
    const bool parent = (request.flags & 0x01) != 0;
    const bool create = (request.flags & 0x02) == 0;
    Reply(ResponseOfResult(m_handler.SetFolder(name, parent, create)));
}

}  // namespace zeq::obex
