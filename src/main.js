'use strict';
// The sign-in page. It reaches the app only through window.vantora (the platform's page
// interface): commands, the events `estado` and `pareamento`, and closing its own window.
// Text from outside (the core's errors, the machine's name, the pairing code) is only ever
// written as text.

const app = window.vantora;
const $ = (id) => document.getElementById(id);

// The supervisor's request to sign in: this window is the answer to it, not an error.
const ENTRE_PARA_CONECTAR = 'Entre para conectar esta máquina.';

// A connection attempt started in this window is under way.
let conectando = false;
// The last `info` named a collector installed by the command line.
let temComando = false;

const naoVazio = (v) => typeof v === 'string' && v !== '';

function limpar() {
  $('erro').hidden = true;
}

// Writes the status line from a snapshot; when the connection started here has come up, hands
// over to the configure window.
function mostrar(estado) {
  const e = estado && typeof estado === 'object' ? estado : {};
  const erro = naoVazio(e.erro) ? e.erro : '';
  let linha = '';
  let tipo = '';
  if (e.conectado === true) {
    const semNome = e.maquina === undefined || e.maquina === null || e.maquina === '';
    const nome = semNome ? 'esta máquina' : String(e.maquina);
    linha = 'Conectado como “' + nome + '”. O Vantora fica na barra.';
    tipo = 'ok';
  } else if (conectando && !erro) {
    linha = 'Conectando à central…';
  } else if (erro && !temComando && erro !== ENTRE_PARA_CONECTAR) {
    linha = erro;
    tipo = 'falha';
  }
  const paragrafo = $('estado');
  paragrafo.hidden = linha === '';
  paragrafo.textContent = linha;
  paragrafo.className = tipo ? 'estado ' + tipo : 'estado';

  // A connected snapshot that still carries an error does not move on.
  if (erro) conectando = false;
  if (e.conectado === true && conectando) {
    conectando = false;
    app.comando('abrir_configurar', { aba: 'passos' })
      .then(() => app.fecharJanela())
      .catch(() => {});
  }
}

// Idle, waiting for a code, or showing one.
function pareando(on, codigo) {
  $('entrar').hidden = on;
  $('cancelar').hidden = !on;
  const comCodigo = naoVazio(codigo);
  $('codigo').hidden = !comCodigo;
  if (comCodigo) document.querySelector('#codigo .codigo').textContent = codigo;
}

function falhou(e) {
  conectando = false;
  pareando(false);
  const paragrafo = $('erro');
  paragrafo.textContent = String(e);
  paragrafo.hidden = false;
  // It sits below the cards: an open form can push it past the bottom of the window.
  paragrafo.scrollIntoView({ block: 'nearest' });
}

// Asks `info` and fills the page; rejects when the call or the reply fails.
function carregar() {
  return app.comando('info', {}).then((r) => {
    $('central').value = naoVazio(r.central) ? r.central : '';
    temComando = naoVazio(r.comando);
    $('comando').hidden = !temComando;
    $('aviso-comando').hidden = !temComando;
    if (temComando) {
      $('comando-central').textContent = r.comando;
      $('form-titulo').textContent = 'Ou conecte com outro token';
      $('conta-titulo').textContent = 'Ou entre com a sua conta';
      // The command-line collector's button is then the only main one.
      $('entrar').removeAttribute('class');
    } else if (r.temToken === true) {
      $('form-titulo').textContent = 'Trocar de central ou de token';
    }
    mostrar(r.estado);
  });
}

// Without a central address nothing can start: the user is sent to its field.
function semCentral() {
  if ($('central').value !== '') return false;
  $('outra-central').open = true;
  $('central').focus();
  return true;
}

function aoParear(p) {
  if (!p || typeof p !== 'object') return;
  if (naoVazio(p.codigo)) {
    pareando(true, p.codigo);
  } else if (p.ok === true) {
    conectando = true;
    $('codigo').hidden = true;
    mostrar({ conectado: false });
  } else if (p.erro !== undefined && p.erro !== null) {
    falhou(p.erro);
  }
}

$('entrar').addEventListener('click', () => {
  limpar();
  if (semCentral()) return;
  pareando(true);
  app.comando('entrar_com_conta', { central: $('central').value }).catch(falhou);
});

$('cancelar').addEventListener('click', () => {
  app.comando('cancelar_entrar', {}).then(() => pareando(false), () => {});
});

// The web view refuses to submit while the token field is empty, so this runs with a token.
$('form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  limpar();
  if (semCentral()) return;
  conectando = true;
  app.comando('conectar', { central: $('central').value, token: $('token').value })
    .then(() => {
      $('token').value = '';
      return carregar();
    })
    .catch(falhou);
});

$('usar').addEventListener('click', () => {
  limpar();
  conectando = true;
  app.comando('usar_comando', {}).then(() => carregar()).catch(falhou);
});

app.ouvir('estado', mostrar);
app.ouvir('pareamento', aoParear);
// A failed `info` leaves the page as its HTML stands.
carregar().catch(() => {});
