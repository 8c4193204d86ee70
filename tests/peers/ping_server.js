// A Minecraft server that answers the server-list ping with what the test asks for:
//   node ping_server.js [--port N] VERSION-NAME ONLINE MAX [NAME...]
// It listens on 127.0.0.1, on port N or else a free one, prints "port N" once it listens, and runs
// until its standard input closes (the test ends it by closing the pipe) or it is killed. A port
// it cannot listen on ends it with exit code 1.
'use strict'

const mc = require('minecraft-protocol')

const args = process.argv.slice(2)
let port = 0
if (args[0] === '--port') {
  port = Number(args[1])
  args.splice(0, 2)
}
const [versionName, online, max, ...names] = args
if (versionName === undefined || online === undefined || max === undefined ||
    !Number.isInteger(port) || port < 0 || port > 65535) {
  process.stderr.write('usage: node ping_server.js [--port N] VERSION-NAME ONLINE MAX [NAME...]\n')
  process.exit(2)
}

const server = mc.createServer({
  host: '127.0.0.1',
  port,
  version: '1.7.10',
  'online-mode': false,
  motd: 'TOLVEK test server',
  beforePing: (response) => {
    response.version.name = versionName
    response.players = {
      max: Number(max),
      online: Number(online),
      sample: names.map((name, i) => ({ name, id: `00000000-0000-0000-0000-${String(i).padStart(12, '0')}` }))
    }
    return response
  }
})

server.on('listening', () => {
  process.stdout.write(`port ${server.socketServer.address().port}\n`)
})
server.on('error', (err) => {
  process.stderr.write(`ping server: ${err.message}\n`)
  process.exit(1)
})

process.stdin.on('end', () => process.exit(0))
process.stdin.on('close', () => process.exit(0))
process.stdin.resume()
