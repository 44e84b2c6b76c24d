// Reads [{"input": ..., "base": ...|null}] from the file named by the first argument and
// prints, for each case, what node's WHATWG URL makes of it, as one JSON array.
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = cases.map(({input, base}) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return {
      ok: true, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
      hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash,
    };
  } catch (e) {
    return {ok: false};
  }
});
process.stdout.write(JSON.stringify(out));
