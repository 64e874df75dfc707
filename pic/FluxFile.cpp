#include "pic/femPIC.h"

#include <string>
#include <vector>

#include "model/femRezedi.h"
#include "output/ElmerPost.h"
#include "pic/PicState.h"

namespace kirvo {

bool femPIC::WriteFluxHeader(long long timeCount) {
    const HeaderMeshLists lists = readHeaderMeshLists(rezedi->nodes.size());
    std::vector<Declaration> declarations;
    for (std::size_t r = 0; r < environments.size() + 1; ++r) {
        std::string name("scalar: Flux");
        name += std::to_string(r);
        declarations.push_back({name, 18, 1});
    }
    writeHeader(picFluxStream, rezedi->nodes, lists, timeCount, declarations);
    picFluxStream.flush();
    return static_cast<bool>(picFluxStream);
}

} // namespace kirvo
