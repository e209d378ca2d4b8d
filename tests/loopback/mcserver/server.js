// Answers the game's status ping with an independent implementation of the
// protocol; prints "port N" once listening on an OS-chosen port.
const mc = require('minecraft-protocol');

const server = mc.createServer({
  'online-mode': false,
  host: '127.0.0.1',
  port: 0,
  version: '1.20.1',
  maxPlayers: 64,
  motdMsg: { text: '', extra: [{ text: 'Bienvenue sur ' }, { text: 'NOVREL', color: 'gold' }] },
  beforePing: (response) => {
    response.players.online = 2;
    response.players.sample = [
      { name: 'Zoé', id: '00000000-0000-4000-8000-000000000001' },
      { name: 'Alex', id: '00000000-0000-4000-8000-000000000002' },
    ];
    return response;
  },
});
server.on('listening', () => console.log('port ' + server.socketServer.address().port));
