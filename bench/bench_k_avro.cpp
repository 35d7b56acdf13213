/* Encoding 100 000 records as an Avro container against a hand-written loop that writes the same
   records' bytes (zig-zag varints and strings straight into a reserved buffer), both timed in one
   benchmark with their ratio printed; and decoding them back into JSON. Ours walks cJSON trees
   and builds them, which is most of its cost. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_pair.h"
#include "k_avro.h"

namespace {

const char kSchema[] =
    R"({"type":"record","name":"Hit","fields":[{"name":"id","type":"long"},{"name":"who","type":"string"},{"name":"dmg","type":"int"}]})";
constexpr int kRecords = 100000;

cJSON *make_records() {
    cJSON *a = cJSON_CreateArray();
    for (int i = 0; i < kRecords; i++) {
        cJSON *r = cJSON_CreateObject();
        cJSON_AddNumberToObject(r, "id", i * 7919.0);
        cJSON_AddStringToObject(r, "who", i % 3 ? "goblin" : "knight-errant");
        cJSON_AddNumberToObject(r, "dmg", i % 100 - 50);
        cJSON_AddItemToArray(a, r);
    }
    return a;
}

void put_long(std::string &out, int64_t v) {
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    while (u >= 0x80) {
        out += static_cast<char>(u | 0x80);
        u >>= 7;
    }
    out += static_cast<char>(u);
}

/* The reference: the same container bytes written by hand from the values themselves. */
std::string hand_written_container() {
    std::string block;
    block.reserve(kRecords * 16);
    for (int i = 0; i < kRecords; i++) {
        const char *who = i % 3 ? "goblin" : "knight-errant";
        put_long(block, static_cast<int64_t>(i) * 7919);
        put_long(block, static_cast<int64_t>(strlen(who)));
        block += who;
        put_long(block, i % 100 - 50);
    }
    std::string out("Obj\x01", 4);
    put_long(out, kRecords);
    put_long(out, static_cast<int64_t>(block.size()));
    out += block;
    return out;
}

void BM_AvroEncodeContainer(benchmark::State &state) {
    AVRO_SCHEMA *schema = avro_schema_parse(kSchema);
    cJSON *records = make_records();
    bench_pair(
        state, "hand_written", kRecords,
        [&] {
            K_STR *out = avro_encode_container(schema, records);
            benchmark::DoNotOptimize(out->data);
            free_kstr(out);
        },
        [&] {
            const std::string out = hand_written_container();
            benchmark::DoNotOptimize(out.data());
        });
    cJSON_Delete(records);
    avro_schema_free(&schema);
}
BENCHMARK(BM_AvroEncodeContainer)->UseManualTime()->Unit(benchmark::kMillisecond);

/* The floor of any encoder of these records: reading every member of the cJSON tree (its key,
   its number or the length of its string) and nothing else, against the same hand-written loop.
   The records are cJSON nodes and strings allocated one by one, and walking them waits on each
   node in turn. */
void BM_AvroEncodeContainer_TreeWalkFloor(benchmark::State &state) {
    cJSON *records = make_records();
    bench_pair(
        state, "hand_written", kRecords,
        [&] {
            double sum = 0;
            size_t len = 0;
            for (const cJSON *r = records->child; r; r = r->next)
                for (const cJSON *m = r->child; m; m = m->next) {
                    len += static_cast<unsigned char>(m->string[0]);
                    if (m->valuestring) len += strlen(m->valuestring);
                    else sum += m->valuedouble;
                }
            benchmark::DoNotOptimize(sum);
            benchmark::DoNotOptimize(len);
        },
        [&] {
            const std::string out = hand_written_container();
            benchmark::DoNotOptimize(out.data());
        },
        "tree_walk");
    cJSON_Delete(records);
}
BENCHMARK(BM_AvroEncodeContainer_TreeWalkFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AvroDecodeContainer(benchmark::State &state) {
    AVRO_SCHEMA *schema = avro_schema_parse(kSchema);
    cJSON *records = make_records();
    K_STR *bytes = avro_encode_container(schema, records);
    cJSON_Delete(records);
    for (auto _ : state) {
        cJSON *back = avro_decode_container(schema, bytes);
        benchmark::DoNotOptimize(back);
        cJSON_Delete(back);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
    free_kstr(bytes);
    avro_schema_free(&schema);
}

}  // namespace

BENCHMARK(BM_AvroDecodeContainer)->Unit(benchmark::kMillisecond);
