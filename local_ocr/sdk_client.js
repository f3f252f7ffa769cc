// Reads one picture through both recognition endpoints with the cloud service's own SDK and
// prints {"general": reply, "accurate": reply} as JSON. Usage: node sdk_client.js AK SK PICTURE
'use strict';
const fs = require('fs');
const AipOcr = require('baidu-aip-sdk').ocr;

async function main() {
  const [ak, sk, picture] = process.argv.slice(2);
  const client = new AipOcr('0', ak, sk);
  const image = fs.readFileSync(picture).toString('base64');
  const general = await client.generalBasic(image);
  const accurate = await client.accurateBasic(image);
  process.stdout.write(JSON.stringify({general, accurate}) + '\n');
}

main().catch((error) => {
  process.stderr.write('sdk_client.js: ' + JSON.stringify(error) + '\n');
  process.exit(1);
});
