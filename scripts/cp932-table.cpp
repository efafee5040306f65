// Writes src/Application/Cp932Table.cpp from the C library's CP932 converter:
//   g++ -O1 -o /tmp/cp932-table scripts/cp932-table.cpp && /tmp/cp932-table > src/Application/Cp932Table.cpp
// Only codes the converter really maps are taken, one at a time; where one
// character has several codes, the converter's own choice is recorded when it
// is not the lowest code.
#include <iconv.h>
#include <cstdio>
#include <cstdint>
#include <vector>
#include <map>
// Asks iconv for the character of each two-byte code, then converts each character back to find
// where iconv prefers a code other than the lowest. Both results go to stdout as C++ source, while
// messages go to stderr and so stay out of the redirected file. The same lead and trail tests
// bound the codes tried and the cells printed.
static bool isLead(unsigned b){return (b>=0x81&&b<=0x9F)||(b>=0xE0&&b<=0xFC);}
static bool isTrail(unsigned b){return b>=0x40&&b<=0xFC&&b!=0x7F;}
int main(){
  iconv_t cd=iconv_open("UTF-32LE","CP932"), back=iconv_open("CP932","UTF-32LE");
  // Indexed by lead << 8 | trail, so lead 0x81 with trail 0x40 lands at 0x8140; 0 marks a code
  // without a character.
  std::vector<uint32_t> fwd(0x10000,0);
  for(unsigned l=0x81;l<=0xFC;++l){ if(!isLead(l))continue; for(unsigned t=0x40;t<=0xFC;++t){ if(!isTrail(t))continue;
    char in[2]={(char)l,(char)t}; uint32_t out=0; char*ip=in; char*op=(char*)&out; size_t il=2,ol=4;
    // The null call resets the converter between codes. A result counts when both input bytes are
    // used and all four output bytes filled; a character above 0xFFFF stops the run because the
    // table holds uint16_t.
    iconv(cd,0,0,0,0); if(iconv(cd,&ip,&il,&op,&ol)==(size_t)-1||il||ol)continue; fwd[l<<8|t]=out; if(out>0xFFFF){fprintf(stderr,"non-BMP\n");return 1;}}}
  std::map<uint32_t,unsigned> first; std::vector<std::pair<unsigned,unsigned>> over;
  // Codes are visited in rising order, so the first one seen for a character is its lowest.
  for(unsigned c=0x8140;c<0x10000;++c){uint32_t u=fwd[c]; if(!u||first.count(u))continue; first[u]=c;}
  for(auto&[u,c]:first){ if(u<0x80|| (u>=0xFF61&&u<=0xFF9F))continue; uint32_t in=u; unsigned char out[4]={}; char*ip=(char*)&in;char*op=(char*)out;size_t il=4,ol=4;
    // ol == 2 means two of the four bytes were written, a double-byte code. It is recorded when it
    // maps back to the same character and is not the lowest.
    iconv(back,0,0,0,0); if(iconv(back,&ip,&il,&op,&ol)!=(size_t)-1&&ol==2){unsigned p=out[0]<<8|out[1]; if(fwd[p]==u&&p!=c)over.push_back({u,p});}}
  printf("// Generated from the C library's CP932 converter by scripts/cp932-table.cpp;\n// checked against the converter by tests/platform/TextTest.cpp.\n");
  printf("#include \"Application/Cp932Table.h\"\n\nnamespace Lk::Cp932 {\n\n");
  printf("// Unicode of each double-byte code, row by lead byte (0x81..0x9F, 0xE0..0xFC),\n// column by trail byte - 0x40 (0x7F included, always 0); 0 = unassigned.\n");
  printf("const uint16_t kDoubleByte[kLeadCount][kTrailCount] = {\n");
  for(unsigned l=0x81;l<=0xFC;++l){ if(!isLead(l))continue; printf("    { // 0x%02X\n",l);
    // A row has 189 values, so its last line holds 9 and needs the 0xFC test to end it.
    for(unsigned t=0x40;t<=0xFC;++t){ if((t-0x40)%12==0)printf("        "); printf("0x%04X,",fwd[l<<8|t]); if((t-0x40)%12==11||t==0xFC)printf("\n"); else printf(" ");}
    printf("    },\n");}
  printf("};\n\n// Characters held by more than one code whose converter's choice is not the\n// lowest code.\nconst PreferredCode kPreferred[kPreferredCount] = {\n");
  for(size_t i=0;i<over.size();++i){ if(i%4==0)printf("   "); printf(" {0x%04X, 0x%04X},",over[i].first,over[i].second); if(i%4==3||i+1==over.size())printf("\n");}
  printf("};\n\n} // namespace Lk::Cp932\n");
  fprintf(stderr,"overrides %zu\n",over.size());
}
