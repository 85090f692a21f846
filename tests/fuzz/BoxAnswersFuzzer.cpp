// libFuzzer target: the Box service's JSON answers as the content client reads them: items and pages of items, a
// conflict's item, the text of a failure.
#include "FuzzInput.h"

#include "net/JsonAnswer.h"
#include "storage/box/BoxContentClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tessaly::BoxContentClient;
    if (size == 0) return 0;
    // The first byte chooses the status the answer came with ('4' a conflict); the rest is its body.
    static const long statuses[] = {200, 201, 401, 404, 409, 500};
    net::HttpResponse answer;
    answer.status = statuses[data[0] % std::size(statuses)];
    answer.body = std::string(fuzzing::text(data + 1, size - 1));
    BoxContentClient::describe(answer);
    BoxContentClient::conflictingItem(answer);
    const auto body = net::jsonObject(answer.body);
    BoxContentClient::itemOf(body);
    if (!body) return 0;
    for (const fnd::Value& entry : (*body)["entries"].asArray()) BoxContentClient::itemOf(entry);
    (*body)["total_count"].asInteger();
    (*body)["login"].asString();
    (*body)["space_amount"].asReal();
    return 0;
}
