// ZKFEAL: FEAL-8 over a text, result in the library's buffer memvolta.
#include "zifrakit/feal/feal.h"
#include "zifrakit/zifrakit.h"

namespace {

using zifrakit::block_entries;
using zifrakit::feal_subkeys;

block_entries TR;  // the block handed to gmfeal
block_entries RR;  // the block gmfeal produces
unsigned char memvolta[zifrakit::feal_result_size];

int gmfeal(const feal_subkeys& schedule, short opera) {
  zifrakit::feal_block(schedule, TR, RR, opera);
  return 0;
}

}  // namespace

unsigned char* ZK_CALL ZKFEAL(unsigned char* texto, const unsigned char* clave, short opera) {
  zifrakit::feal_texto(texto, clave, opera, gmfeal, TR, RR, memvolta);
  return memvolta;
}
