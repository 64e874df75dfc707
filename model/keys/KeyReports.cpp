#include "model/keys/KeyReports.h"

#include "model/CallReader.h"
#include "model/ReaderSupport.h"
#include "model/femRezedi.h"

namespace kirvo {

void rejectValue(CallLine& line, std::string_view problem) {
    logNotice(std::string(callFileName) + " line " + std::to_string(line.number()) + ": " +
                  std::string(problem) + ": " + line.text(),
              true);
    line.model().errorFlag = true;
}

} // namespace kirvo
