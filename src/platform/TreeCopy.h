#pragma once

#include <optional>
#include <string>
#include <system_error>

// The copy behind FileTree::copyTree: a tree copied with its modes, times, extended attributes
// and links (kept as links, never followed below the top), on several threads for a large tree.
// Each folder is a piece of work of its own (listed, its folders made and its files copied by
// one thread; a very large folder's files cut into a few pieces), so threads rarely make files
// in the same folder at once, where they would queue on that folder's lock in the kernel. A
// folder gets its mode and times once everything inside it is done, so nothing written into it
// changes its time afterwards, and a read-only folder can still be filled.
namespace TreeCopy {

struct Failure {
    std::error_code error;
    std::string path; // where it happened: the source or the copy
};

// Copies from to to, which must not exist. A link given as from is followed (what it names is
// copied). Nothing on success; the first failure met otherwise, the copy then left unfinished.
std::optional<Failure> copy(const std::string &from, const std::string &to);

} // namespace TreeCopy
