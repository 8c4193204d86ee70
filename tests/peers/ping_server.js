// A Minecraft server that answers the server-list ping with what the test asks for:
//   node ping_server.js VERSION-NAME ONLINE MAX [NAME...]
// It listens on 127.0.0.1 on a free port, prints "port N" once it listens, and runs until its
// standard input closes (the test ends it by closing the pipe) or it is killed.
'use strict'

const mc = require('minecraft-protocol')

const [versionName, online, max, ...names] = process.argv.slice(2)
if (versionName === undefined || online === undefined || max === undefined) {
  process.stderr.write('usage: node ping_server.js VERSION-NAME ONLINE MAX [NAME...]\n')
  process.exit(2)
}

const server = mc.createServer({
  host: '127.0.0.1',
  port: 0,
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
