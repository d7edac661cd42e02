#!/usr/bin/env node
// Writes the class bit tables and the simple case-mapping pairs of the 16-bit
// character classes (src/i18n/qoru16/u16_cty_data.cpp) from one version of
// the Unicode character database, Basic Multilingual Plane only.
//
// Run by hand; the generated file is committed. The data comes from the npm
// package @unicode/unicode-<version> (installed into a scratch folder):
//
//   npm install --prefix /tmp/ucd31 @unicode/unicode-3.1.0
//   NODE_PATH=/tmp/ucd31/node_modules node tools/unicode/gen_u16cty.mjs \
//       --version 3.1.0 --out src/i18n/qoru16/u16_cty_data.cpp
//
// Five tables of 2048 32-bit words, one bit per unit (bit c % 32 of word
// c / 32):
//   upper  Lu
//   lower  Ll
//   alpha  Lu Ll Lt Lm Lo
//   alnum  alpha and Nd Nl No
//   print  every assigned unit except Cc Cf Cs Co
// and two sorted arrays of (unit, mapped unit) pairs: every non-identity
// simple lower- and upper-case mapping whose both ends lie below U+10000.
//
// The set-bit and pair counts are printed and must equal the figures the
// version is known by (3.1.0: 687 805 45445 45876 49172 bits, 697 lower and
// 707 upper pairs); --expect "687,805,45445,45876,49172,697,707" makes a
// mismatch fatal. With python3 present, unicodedata.ucd_3_2_0 is asked for
// the same data and its disagreements are listed: 3.2 added letters and
// mappings, so the list must hold only code points new in 3.2.
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';

function parseArgs(argv) {
  const a = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument ${argv[i]}`);
    a[argv[i].slice(2)] = argv[i + 1];
  }
  for (const k of ['version', 'out']) if (!a[k]) throw new Error(`missing --${k}`);
  return a;
}

const args = parseArgs(process.argv.slice(2));
const require = createRequire(path.join(process.cwd(), 'x.js'));
const load = rel => require(require.resolve(`@unicode/unicode-${args.version}/${rel}/code-points.js`));
const category = name => load(`General_Category/${name}`).filter(c => c < 0x10000);

const gc = {
  Lu: category('Uppercase_Letter'), Ll: category('Lowercase_Letter'), Lt: category('Titlecase_Letter'),
  Lm: category('Modifier_Letter'), Lo: category('Other_Letter'), Nd: category('Decimal_Number'),
  Nl: category('Letter_Number'), No: category('Other_Number'), Cc: category('Control'),
  Cf: category('Format'), Cs: category('Surrogate'), Co: category('Private_Use'), Cn: category('Unassigned'),
};

function table(units) {
  const w = new Uint32Array(2048);
  for (const c of units) w[c >>> 5] |= (1 << (c & 31)) >>> 0;
  return w;
}
const popcount = w => w.reduce((n, x) => { for (; x; x &= x - 1) ++n; return n; }, 0);

const excluded = new Set([...gc.Cc, ...gc.Cf, ...gc.Cs, ...gc.Co, ...gc.Cn]);
const printable = [];
for (let c = 0; c < 0x10000; ++c) if (!excluded.has(c)) printable.push(c);
const alpha = [...gc.Lu, ...gc.Ll, ...gc.Lt, ...gc.Lm, ...gc.Lo];
const tables = [
  ['upper', table(gc.Lu)], ['lower', table(gc.Ll)], ['alpha', table(alpha)],
  ['alnum', table([...alpha, ...gc.Nd, ...gc.Nl, ...gc.No])], ['print', table(printable)],
];

function pairs(which) {
  const m = load(`Simple_Case_Mapping/${which}`);
  return [...m].filter(([f, t]) => f < 0x10000 && t < 0x10000 && f !== t).sort((a, b) => a[0] - b[0]);
}
const lowerPairs = pairs('Lowercase');
const upperPairs = pairs('Uppercase');

const counts = [...tables.map(([, w]) => popcount(w)), lowerPairs.length, upperPairs.length];
console.log(`bits ${tables.map(([n], i) => `${n} ${counts[i]}`).join(', ')}; pairs lower ${counts[5]}, upper ${counts[6]}`);
if (args.expect && args.expect !== counts.join(',')) {
  console.error(`counts ${counts.join(',')} differ from the expected ${args.expect}`);
  process.exit(1);
}

const hex = (v, n) => v.toString(16).toUpperCase().padStart(n, '0');

function pythonCrossCheck() {
  const script = `import json,unicodedata
u=unicodedata.ucd_3_2_0
cat=lambda c:u.category(chr(c))
r={k:[] for k in ['upper','lower','alpha','alnum','print']}
lo=[];up=[]
for c in range(0x10000):
    k=cat(c)
    if k=='Lu': r['upper'].append(c)
    if k=='Ll': r['lower'].append(c)
    if k in ('Lu','Ll','Lt','Lm','Lo'): r['alpha'].append(c)
    if k in ('Lu','Ll','Lt','Lm','Lo','Nd','Nl','No'): r['alnum'].append(c)
    if k not in ('Cc','Cf','Cs','Co','Cn'): r['print'].append(c)
print(json.dumps(r))`;
  try {
    return JSON.parse(execFileSync('python3', ['-c', script], { maxBuffer: 1 << 26 }).toString());
  } catch (e) {
    return null;
  }
}

const py = pythonCrossCheck();
if (py === null) {
  console.log('python3 cross-check skipped (no python3 with unicodedata.ucd_3_2_0)');
} else {
  for (const [name, w] of tables) {
    const other = table(py[name]);
    const only = [[], []];
    for (let c = 0; c < 0x10000; ++c) {
      const a = (w[c >>> 5] >>> (c & 31)) & 1, b = (other[c >>> 5] >>> (c & 31)) & 1;
      if (a !== b) only[a].push(c);
    }
    const show = l => (l.length > 12 ? `${l.slice(0, 12).map(c => hex(c, 4)).join(' ')} ...` : l.map(c => hex(c, 4)).join(' '));
    console.log(`  ${name}: only in 3.2: ${only[0].length} [${show(only[0])}]; only in ${args.version}: ${only[1].length} [${show(only[1])}]`);
  }
}

let out = `// Generated by tools/unicode/gen_u16cty.mjs from the Unicode ${args.version} character
// database (general categories and simple case mappings, Basic Multilingual
// Plane); do not edit.
// Set bits: upper ${counts[0]}, lower ${counts[1]}, alpha ${counts[2]}, alnum ${counts[3]}, print ${counts[4]}.
// Pairs: lower ${counts[5]}, upper ${counts[6]}.
#include "i18n/qoru16/u16_cty_data.h"

namespace u16_cty {

`;
for (const [name, w] of tables) {
  out += `const uint32_t ${name}_bits[2048] = {\n`;
  for (let i = 0; i < 2048; i += 8) {
    out += `    ${[...w.slice(i, i + 8)].map(x => '0x' + hex(x, 8)).join(', ')},\n`;
  }
  out += '};\n\n';
}
for (const [name, list] of [['lower', lowerPairs], ['upper', upperPairs]]) {
  out += `const CasePair ${name}_pairs[${list.length}] = {\n`;
  for (let i = 0; i < list.length; i += 6) {
    out += `    ${list.slice(i, i + 6).map(([f, t]) => `{0x${hex(f, 4)}, 0x${hex(t, 4)}}`).join(', ')},\n`;
  }
  out += '};\n\n';
}
out += `const size_t lower_pair_count = ${lowerPairs.length};
const size_t upper_pair_count = ${upperPairs.length};

}  // namespace u16_cty
`;
writeFileSync(args.out, out);
console.log(`wrote ${args.out}`);
