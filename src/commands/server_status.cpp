#include "commands/answer_texts.h"
#include "commands/commands.h"
#include "home/home.h"
#include "home/manifest.h"
#include "net/server_ping.h"

namespace tolvek {

Result<std::string> server_status() {
    // Only the server text is wanted: the listed files are checked but not kept.
    std::optional<Manifest> manifest = load_cached_manifest(home_dir(), ListedFiles::check_only);
    if (!manifest)
        return fail(answer_texts::no_manifest);
    json::Writer reply;
    write_server_status(reply, ping_server(manifest->server));
    return reply.take();
}

} // namespace tolvek
