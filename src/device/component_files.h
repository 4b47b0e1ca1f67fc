#pragma once
// The device component as the program carries it, and the copies this process loads of it:
// copy 1 for the window (or a command's own look at the devices), copy 2 for the copy worker,
// each loaded on its own so the two keep separate state, and the support library both link.
// The copies live in this process's memory: no other process can remove or replace what this
// one loaded, and nothing is left behind when it ends.

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace vantrel::device {

struct ComponentImage {
    std::vector<unsigned char> component;
    std::vector<unsigned char> support;  // the shared serial-lock library; empty when not needed
};

// A component built as a file (and its support library, when one lies beside it).
bool ReadComponentImage(const std::string& path, ComponentImage* image, std::string* error);

// The libmtp component compiled into the program.
ComponentImage EmbeddedComponentImage();

class ComponentCopies {
  public:
    ComponentCopies() = default;
    ~ComponentCopies();
    ComponentCopies(const ComponentCopies&) = delete;
    ComponentCopies& operator=(const ComponentCopies&) = delete;

    // Makes both copies of `image` and loads its support library, which the copies then find
    // by its name. False with the reason when that cannot be done.
    bool Create(const ComponentImage& image, std::string* error);
    bool ready() const { return copies_[0].valid() && copies_[1].valid(); }
    // What loads copy 1 or 2 (MtpComponent::Load); "" before Create succeeded.
    std::string File(int copy) const;

  private:
    platform::UniqueFd support_;
    platform::UniqueFd copies_[2];
    void* supportHandle_ = nullptr;
};

}  // namespace vantrel::device
