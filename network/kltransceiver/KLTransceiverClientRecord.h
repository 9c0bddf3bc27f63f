// KLTransceiverClientRecord: what the hub keeps for one registered request
// handler: the handler and the server headers started for it. Destroying a
// record stops the server of every header in it. Guarded by the hub's server
// lock; destroyed with no hub lock held.
#pragma once

#include <map>
#include <memory>
#include <string>

class KLTransceiverClient;
class KLXServerHeader;

class KLTransceiverClientRecord {
public:
    explicit KLTransceiverClientRecord(std::shared_ptr<KLTransceiverClient> client);
    ~KLTransceiverClientRecord();
    KLTransceiverClientRecord(const KLTransceiverClientRecord&) = delete;
    KLTransceiverClientRecord& operator=(const KLTransceiverClientRecord&) = delete;

    const std::shared_ptr<KLTransceiverClient>& client() const { return client_; }
    bool holdsHeader(const std::string& headerName) const;
    void addHeader(const std::shared_ptr<KLXServerHeader>& header);

private:
    std::shared_ptr<KLTransceiverClient> client_;
    std::map<std::string, std::shared_ptr<KLXServerHeader>> headers_;
};
