// ztrgen: writes logger data files and drive folder trees from a text description.
//
//   ztrgen DESCRIPTION OUTDIR     description file ("-" reads standard input)
//   ztrgen --corpus DIR           writes the fuzz seed corpus
//
// Description lines (one per line, "#" starts a comment, numbers may be written 0x..):
//   file PATH                     starts a file; "{serial}" in PATH becomes the serial number shown
//                                 as on a drive, e.g. {serial}.ZTR/20240101.DAT/01_02_03.DAT
//   device type= channels= serial= addr= readtime= version= build= memsize= formatver=
//          formatflag= [badcrc]   device information (written as the first section)
//   config number= [kind=0x40] low=a,b,.. high=a,b,.. decimals=a,b,..   configuration page
//   stream first= conf= [capacity=256]   record stream from page `first`, naming page `conf`
//   record time= [mask=] [values=a,b,..] [tlen=] [mlen=] [lendelta=] [hdrbits=]
//   records count= time= step= [mask=] [values=..]   values grow by one per record
//   foreign [kind=0x40] [base=]   a page outside the stream takes the next page number
//   raw bytes=a,b,..              bytes put into the stream as they are
//   damage page= [badcrc] [first=] [used=] [kind=] [base=]
//   section type= [bytes=a,b,..] [len=]   an extra section after the device information
//   truncate size=                cuts the file
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "ZtrGen.h"

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--corpus") {
            for (const auto& path : ztrgen::WriteSeedCorpus(argv[2])) std::cout << path.string() << '\n';
            return 0;
        }
        if (argc != 3) {
            std::cerr << "usage: ztrgen DESCRIPTION OUTDIR | ztrgen --corpus DIR\n";
            return 2;
        }
        std::string text;
        if (std::string(argv[1]) == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream in(argv[1], std::ios::binary);
            if (!in) {
                std::cerr << "ztrgen: cannot read " << argv[1] << '\n';
                return 1;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (const auto& path : ztrgen::GenerateFromDescription(text, argv[2]))
            std::cout << path.string() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ztrgen: " << e.what() << '\n';
        return 1;
    }
}
