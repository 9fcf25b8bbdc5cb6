// Runs the engine the way the command line does, for tests on real images.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Session.h"
#include "flow/TreeBuild.h"

namespace qnfat::test {

// Keeps every event, for tests that check what the user was told.
class RecordingSink : public EventSink {
  public:
    std::vector<Notice> notices;
    std::vector<UserMessage> messages;
    void OnNotice(const Notice& n) override { notices.push_back(n); }
    void OnMessage(const UserMessage& m) override { messages.push_back(m); }
};

struct TreeEntry {
    std::string path; // "/"-separated from the root
    bool folder = false;
    bool deleted = false;
    std::uint64_t size = 0;
    std::uint32_t cluster = 0;
};

// Opens the image, reads its table, selects volume `number` (as the volume list
// numbers it), reads its boot sector and builds the tree. Fails the test (via
// exceptions) on any step's failure.
std::unique_ptr<Session> BuildTree(const std::string& image, int number, RecordingSink& sink);

// Every node of the rebuilt tree in tree order.
std::vector<TreeEntry> Flatten(const DirNode& root);

} // namespace qnfat::test
